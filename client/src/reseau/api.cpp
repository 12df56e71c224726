#include "reseau/api.hpp"

#include <cstdlib>

#include "ferrowyn/build_config.hpp"
#include "reseau/text.hpp"
#include "base/unicode.hpp"
#include "storage/save_text.hpp"

namespace ferrowyn {

std::string_view mode_name(AccountMode mode) {
    return mode == AccountMode::connexion ? "connexion" : "inscription";
}

std::string server_base() {
#ifdef FERROWYN_TEST_HOOKS
    if (const char* env = std::getenv("FERROWYN_TEST_SERVER_BASE"); env != nullptr && *env != '\0') {
        return env;
    }
#endif
    return build::kServerBase;
}

AccountResult request_account(const HttpAgent& agent, AccountMode mode, std::string_view pseudo,
                              std::string_view password) {
    HttpRequest request;
    request.method = "POST";
    request.url = server_base() + "/api/" + std::string(mode_name(mode));
    request.headers = {"Content-Type: application/json"};
    request.body = to_json(Credentials{pseudo, password});
    HttpResult result = agent.send(request);
    // The body carries the password: do not leave it lying in freed memory.
    wipe(*request.body);

    if (auto* failure = std::get_if<HttpFailure>(&result)) {
        return "serveur injoignable (" + failure->description + ")";
    }
    HttpReply& reply = std::get<HttpReply>(result);
    if (reply.status >= 400) return is_valid_utf8(reply.body) ? std::move(reply.body) : std::string();
    auto compte = parse_compte(reply.body);
    if (auto* error = std::get_if<JsonError>(&compte)) return "Failed to read JSON: " + error->message;
    return std::get<Compte>(std::move(compte));
}

FetchResult fetch_cloud_save(const HttpAgent& agent, std::string_view token) {
    HttpRequest request;
    request.url = server_base() + "/api/sauvegarde";
    request.headers = {"Authorization: Bearer " + std::string(token)};
    HttpResult result = agent.send(request);
    const auto* reply = std::get_if<HttpReply>(&result);
    if (reply == nullptr) return {};
    if (reply->status == 401) return {FetchResult::Kind::unauthorized, {}};
    if (reply->status >= 400) return {};
    auto compte = parse_compte(reply->body);
    if (auto* ok = std::get_if<Compte>(&compte)) return {FetchResult::Kind::saved_game, std::move(*ok)};
    return {};
}

bool upload_save(const HttpAgent& agent, std::string_view token, std::string_view save) {
    HttpRequest request;
    request.method = "PUT";
    request.url = server_base() + "/api/sauvegarde";
    request.headers = {"Authorization: Bearer " + std::string(token), "Content-Type: application/json"};
    request.body = to_json(SaveUpload{save, save_time_of(save)});
    const HttpResult result = agent.send(request);
    const auto* reply = std::get_if<HttpReply>(&result);
    return reply != nullptr && reply->status < 400;
}

}  // namespace ferrowyn
