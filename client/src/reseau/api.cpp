/*
 * Builds the client's three server calls as HTTP requests under server_base(): account login or
 * registration, cloud save download, and upload. Each request goes out through the given
 * HttpAgent, and every outcome becomes a Result. Transport failures, error statuses and unreadable
 * JSON all become IoError values whose message is one line.
 */
#include "reseau/api.hpp"

#include <cstdlib>

#include "ferrowyn/build_config.hpp"
#include "base/unicode.hpp"
#include "base/wipe.hpp"
#include "storage/save_text.hpp"

namespace ferrowyn {

// The name is also the last URL segment: connexion posts to server_base() + "/api/connexion", and
// the other mode posts to "/api/inscription".
std::string_view mode_name(AccountMode mode) {
    return mode == AccountMode::connexion ? "connexion" : "inscription";
}

std::string server_base() {
#ifdef FERROWYN_TEST_HOOKS
    // Only a variable that is set and non-empty overrides the compiled origin; an empty one falls
    // through to build::kServerBase.
    if (const char* env = std::getenv("FERROWYN_TEST_SERVER_BASE"); env != nullptr && *env != '\0') {
        return env;
    }
#endif
    return build::kServerBase;
}

namespace {

// Code 0 and the kind other mark a refusal, as distinct from the permission_denied kind that
// fetch_cloud_save gives to a 401.
IoError refused(std::string text) {
    return IoError{0, std::move(text), ErrorKind::other};
}

}  // namespace

Result<Compte> request_account(const HttpAgent& agent, AccountMode mode, std::string_view pseudo,
                               std::string_view password) {
    HttpRequest request;
    request.method = "POST";
    request.url = server_base() + "/api/" + std::string(mode_name(mode));
    request.headers = {"Content-Type: application/json"};
    request.body = to_json(Credentials{pseudo, password});
    Result<HttpReply> result = agent.send(request);
    // The body carries the password: do not leave it lying in freed memory.
    wipe(*request.body);

    // The transport's own one-line message is kept in parentheses inside the player-facing text.
    if (!result) return refused("serveur injoignable (" + result.error().message + ")");
    HttpReply& reply = result.value();
    // For any status from 400 up, the server's body becomes the message, but only when it is valid
    // UTF-8; otherwise the message is empty.
    if (reply.status >= 400) return refused(is_valid_utf8(reply.body) ? std::move(reply.body) : std::string());
    Result<Compte> compte = parse_compte(reply.body);
    // A reply below 400 whose body does not parse as a Compte is reported with the parser's own
    // message.
    if (!compte) return refused("Failed to read JSON: " + compte.error().message);
    return compte;
}

Result<Compte> fetch_cloud_save(const HttpAgent& agent, std::string_view token) {
    HttpRequest request;
    request.url = server_base() + "/api/sauvegarde";
    request.headers = {"Authorization: Bearer " + std::string(token)};
    Result<HttpReply> result = agent.send(request);
    // Unlike request_account, a transport failure is passed on unchanged, keeping the agent's
    // message and kind.
    if (!result) return result.error();
    const HttpReply& reply = result.value();
    // The 401 test must come before the generic status test; otherwise a refused token would lose
    // its distinct kind.
    if (reply.status == 401) return IoError{0, status_description(reply), ErrorKind::permission_denied};
    if (reply.status >= 400) return refused(status_description(reply));
    Result<Compte> compte = parse_compte(reply.body);
    if (!compte) return refused("Failed to read JSON: " + compte.error().message);
    return compte;
}

Status upload_save(const HttpAgent& agent, std::string_view token, std::string_view save) {
    HttpRequest request;
    request.method = "PUT";
    request.url = server_base() + "/api/sauvegarde";
    request.headers = {"Authorization: Bearer " + std::string(token), "Content-Type: application/json"};
    // The upload carries the save text together with the time that save_time_of reads from it.
    request.body = to_json(SaveUpload{save, save_time_of(save)});
    const Result<HttpReply> result = agent.send(request);
    if (!result) return result.error();
    if (result.value().status >= 400) return refused(status_description(result.value()));
    return {};
}

}  // namespace ferrowyn
