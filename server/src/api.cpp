/*
 * Routes each request by path and method, answering cheap refusals (wrong method, bad JSON,
 * missing bearer token, unknown path) at once on the calling thread. Account requests are checked,
 * then passed through `throttled`, which may move to the store pool, and then through `offload`
 * onto a hash-pool lane, where `register_account` or `log_in` runs and `open_session_reply` hands
 * out a token whose digest alone is stored. Save requests run on the store pool, or an upload goes
 * to the store's own writer queue. A full queue becomes 503 and a thrown error becomes a logged
 * 500. version.txt is cached in memory under a mutex, keyed by its file stamp.
 */
#include "api.hpp"

#include "metrics.hpp"
#include "pseudo.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace ferrowyn::server {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

ApiReply json_reply(const OrderedJson& value) {
    ApiReply reply;
    reply.content_type = "application/json";
    // Compact output, non-ASCII kept as UTF-8, and invalid UTF-8 in a string replaced with U+FFFD
    // instead of throwing.
    reply.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply;
}

// Only the first "{}" is replaced: "réessaie dans {} s." with 30 gives "réessaie dans 30 s."; a
// pattern without one comes back unchanged.
std::string fill(std::string_view pattern, std::int64_t value) {
    std::string out(pattern);
    const auto at = out.find("{}");
    if (at != std::string::npos) {
        out.replace(at, 2, std::to_string(value));
    }
    return out;
}

std::optional<Json> parse_object(const std::string& body) {
    // Parsing without exceptions yields a discarded value on malformed input; valid JSON that is
    // an array or a scalar is refused as well.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        return std::nullopt;
    }
    return value;
}

// "Bearer <token>" with the scheme in any case; the token itself is opaque.
std::optional<std::string> bearer_token(const std::string& header) {
    constexpr std::string_view scheme = "bearer ";
    // The header must be longer than the scheme, so "Bearer " alone yields no token; anything over
    // 512 bytes is refused outright.
    if (header.size() <= scheme.size() || header.size() > 512) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = header[i];
        // Only ASCII letters are lowered for the comparison, so "BeArEr abc" gives "abc".
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
            return std::nullopt;
        }
    }
    return header.substr(scheme.size());
}

// A plain file name of the releases folder: no separator, no dot file (which also rules out
// "." and ".."), nothing to decode.
bool plain_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    // Only ASCII letters, digits, '.', '-' and '_' pass: "client-1.2.zip" is accepted, while
    // "a/b", "a%2Fb" or "a\b" are refused.
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

Clocks Clocks::system() {
    // Both clocks read system_clock: `wall` truncates to whole seconds, while `precise` keeps the
    // fraction as a double.
    return {[] {
                return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
            },
            [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }};
}

ApiReply busy_reply() {
    auto reply = text_reply(503, texts::BUSY);
    reply.retry_after = 1;
    return reply;
}

ApiReply text_reply(unsigned status, std::string body) {
    ApiReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Api::Api(Store& store, WorkerPool& hash_pool, WorkerPool& store_pool, Throttle& throttle, ApiSettings settings,
         Clocks clocks)
    : store_(store),
      hash_pool_(hash_pool),
      store_pool_(store_pool),
      throttle_(throttle),
      settings_(std::move(settings)),
      clocks_(std::move(clocks)) {
    // A real hash at the configured cost, so that `log_in` on an unknown pseudo verifies against
    // something just as costly; a failure here makes construction throw.
    auto dummy = hash_password("ferrowyn: no such account", settings_.hash_cost);
    if (!dummy) {
        throw std::runtime_error("cannot compute the reference password hash (out of memory)");
    }
    dummy_hash_ = *dummy;
}

void Api::handle(ApiRequest request, Done done) {
    // The query string is dropped before routing, so "/api/sauvegarde?x=1" is handled as
    // "/api/sauvegarde".
    std::string path = request.target.substr(0, request.target.find('?'));
    // Answers 405 with an Allow header and returns false, so the caller does nothing more with
    // `done`.
    const auto only = [&](const char* method) {
        if (request.method == method) {
            return true;
        }
        auto reply = text_reply(405, texts::METHOD_NOT_ALLOWED);
        reply.allow = method;
        done(std::move(reply));
        return false;
    };

    if (path == "/api/inscription" || path == "/api/connexion") {
        if (only("POST")) {
            account(path == "/api/inscription", request, std::move(done));
        }
    } else if (path == "/api/sauvegarde") {
        if (request.method == "GET") {
            fetch_save(request, std::move(done));
        } else if (request.method == "PUT") {
            upload_save(request, std::move(done));
        } else {
            auto reply = text_reply(405, texts::METHOD_NOT_ALLOWED);
            reply.allow = "GET, PUT";
            done(std::move(reply));
        }
    } else if (path == "/version.txt") {
        if (only("GET")) {
            done(release_file("version.txt"));
        }
    } else if (path.starts_with("/telechargements/")) {
        if (only("GET")) {
            // The rest of the path goes to `release_file`, which refuses anything but a plain
            // name; "/telechargements/" alone gives an empty name and thus 404.
            done(release_file(path.substr(std::string_view("/telechargements/").size())));
        }
    } else if (path == "/healthz") {
        if (only("GET")) {
            done(text_reply(200, "ok\n"));
        }
    } else {
        done(text_reply(404, texts::NOT_FOUND));
    }
}

ApiReply Api::release_file(const std::string& name) const {
    if (!plain_file_name(name)) {
        return text_reply(404, texts::NOT_FOUND);
    }
    const auto file = settings_.releases / name;
    // Not following links: a link planted in the folder must not lead outside it.
    const auto stamp = regular_file_stamp(file);
    if (!stamp) {
        return text_reply(404, texts::NOT_FOUND);
    }
    ApiReply reply;
    // The text content type is set before the size check, so a version.txt over 4096 bytes falls
    // through to the streamed path below and keeps it.
    if (name == "version.txt") {
        reply.content_type = "text/plain; charset=utf-8";
        // A publication replaces the file, which changes its stamp: the next request reads it.
        // File times tick coarsely (milliseconds), so two writes close together may leave the
        // same stamp: a file changed within the last second is read again every time.
        constexpr std::uint64_t CACHED_MAX = 4096;
        if (stamp->size <= CACHED_MAX) {
            const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            // A file modified 0.4 s ago is not settled and is read again on each request even when
            // its stamp matches the cache; after one second the cached body is trusted while the
            // stamp holds.
            const bool settled = now_ns - stamp->modified_ns > 1'000'000'000;
            // The lock is held across the read, so concurrent requests never see a half-replaced
            // cache; the members are mutable because this method is const.
            std::lock_guard lock(version_mutex_);
            if (!settled || !version_cache_ || version_cache_->stamp != *stamp) {
                std::ifstream in(file, std::ios::binary);
                std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                // A read error other than reaching the end answers 404 and leaves the previous
                // cache in place.
                if (!in.good() && !in.eof()) {
                    return text_reply(404, texts::NOT_FOUND);
                }
                version_cache_ = CachedFile{*stamp, std::move(body)};
            }
            reply.body = version_cache_->body;
            return reply;
        }
    } else {
        reply.content_type = "application/octet-stream";
    }
    // Other files are streamed by path; the stamp checked above guarded only the lookup.
    reply.file = file;
    return reply;
}

void Api::offload(WorkerPool& pool, Done done, std::function<ApiReply()> work, std::size_t lane) {
    // `done` is shared so that the posted task can call it, and so can the refusal branch below if
    // the task was never queued.
    auto shared_done = std::make_shared<Done>(std::move(done));
    const bool queued = pool.try_post(
        [shared_done, work = std::move(work)] {
            ApiReply reply;
            // An exception from `work` is logged, counted as a store error and answered 500 from
            // the pool thread.
            try {
                reply = work();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "ferrowyn-server: error: %s\n", error.what());
                metrics().record_store_error();
                reply = text_reply(500, texts::INTERNAL);
            }
            (*shared_done)(std::move(reply));
        },
        lane);
    // The lane's queue is full: 503 with Retry-After 1, sent on the calling thread.
    if (!queued) {
        (*shared_done)(busy_reply());
    }
}

void Api::throttled(std::function<ThrottleWait()> check, Done done, std::function<void(Done)> next) {
    // A falsy wait means allowed and goes on to `next`; otherwise the scope picks the text, so a
    // 30 s wait on `registration_address` answers 429 "Trop d'inscriptions depuis ton adresse,
    // réessaie dans 30 s." with Retry-After 30.
    const auto go = [check = std::move(check), next = std::move(next)](Done respond) {
        const auto wait = check();
        if (!wait) {
            next(std::move(respond));
            return;
        }
        const char* text = wait.scope == ThrottleScope::registration_address ? texts::TOO_MANY_REGISTRATIONS
                           : wait.scope == ThrottleScope::registration_total ? texts::REGISTRATIONS_FULL
                                                                             : texts::TOO_MANY_ATTEMPTS;
        auto reply = text_reply(429, fill(text, wait.seconds));
        reply.retry_after = wait.seconds;
        respond(std::move(reply));
    };
    // With a non-blocking throttle the check runs on the calling thread; otherwise it runs on the
    // store pool, and `next` may hop again to the hash pool, so the reply can come from either
    // pool.
    if (!throttle_.blocks()) {
        go(std::move(done));
        return;
    }
    auto shared_done = std::make_shared<Done>(std::move(done));
    const bool queued = store_pool_.try_post([shared_done, go] {
        try {
            // Exceptions from `check` or from `next` become 500 here; `go` receives its own copy
            // of the shared `done`.
            go(*shared_done);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ferrowyn-server: error: %s\n", error.what());
            metrics().record_store_error();
            (*shared_done)(text_reply(500, texts::INTERNAL));
        }
    });
    if (!queued) {
        (*shared_done)(busy_reply());
    }
}

void Api::account(bool registering, const ApiRequest& request, Done done) {
    // Both fields must be present and be strings, or the request gets 400 before any other work.
    const auto body = parse_object(request.body);
    if (!body || !body->contains("pseudo") || !body->contains("mdp") || !(*body)["pseudo"].is_string() ||
        !(*body)["mdp"].is_string()) {
        done(text_reply(400, texts::BAD_REQUEST));
        return;
    }
    std::string pseudo = (*body)["pseudo"].get<std::string>();
    std::string password = (*body)["mdp"].get<std::string>();
    // A pseudo with no key gets 400 on both routes.
    auto key = pseudo_key(pseudo);
    if (!key) {
        done(text_reply(400, texts::BAD_REQUEST));
        return;
    }
    const auto address = request.client_address;
    if (registering) {
        // Format problems get 400 with their own text, before the throttle is asked or any hash is
        // computed.
        if (auto problem = pseudo_problem(pseudo)) {
            done(text_reply(400, *problem));
            return;
        }
        if (auto problem = password_problem(password)) {
            done(text_reply(400, *problem));
            return;
        }
        // Pseudo, key and password are moved into `next`; registrations run on their own lane, so
        // they cannot crowd out log-ins.
        throttled(
            [this, address] { return throttle_.take_registration(address, clocks_.precise()); }, std::move(done),
            [this, pseudo = std::move(pseudo), key = std::move(*key), password = std::move(password)](Done respond) {
                offload(
                    hash_pool_, std::move(respond),
                    [this, pseudo, key, password] { return register_account(pseudo, key, password); },
                    REGISTRATION_LANE);
            });
        return;
    }
    // No account has an impossible pseudo: refused before anything is kept or hashed.
    if (pseudo_problem(pseudo)) {
        done(text_reply(401, texts::WRONG_CREDENTIALS));
        return;
    }
    // Both steps copy the key: the order in which arguments are made is unspecified.
    throttled([this, key = *key, address] { return throttle_.login_wait(key, address, clocks_.precise()); },
              std::move(done),
              [this, key = *key, password = std::move(password), address](Done respond) {
                  // Verification runs on the log-in lane of the hash pool.
                  offload(
                      hash_pool_, std::move(respond),
                      [this, key, password, address] { return log_in(key, password, address); }, LOGIN_LANE);
              });
}

ApiReply Api::register_account(const std::string& pseudo, const std::string& key, const std::string& password) {
    // Registration tells anyway whether a pseudo is taken; checking first spares a hash.
    if (store_.find_account(key)) {
        // `create_account` can still fail below, if another registration takes the key between the
        // two calls; that case also answers 409.
        return text_reply(409, texts::PSEUDO_TAKEN);
    }
    const auto hash = hash_password(password, settings_.hash_cost);
    if (!hash) {
        // A failed hash means memory ran short: 503 rather than 500.
        return busy_reply();
    }
    const auto account = store_.create_account(pseudo, key, *hash, clocks_.wall());
    if (!account) {
        return text_reply(409, texts::PSEUDO_TAKEN);
    }
    // A new account starts with an empty save.
    return open_session_reply(*account, "");
}

ApiReply Api::log_in(const std::string& key, const std::string& password, const std::string& address) {
    bool valid = false;
    std::optional<AccountRecord> account;
    // No stored password is longer, and the bound keeps one request's hashing cost bounded.
    if (password.size() <= PASSWORD_MAX_BYTES) {
        account = store_.find_account(key);
        // Same work whether or not the pseudo exists.
        valid = verify_password(account ? account->password_hash : dummy_hash_, password) && account.has_value();
    }
    if (!valid) {
        // Oversized passwords never reach the store, but they still count as a failure for both
        // the key and the address.
        throttle_.login_failed(key, address, clocks_.precise());
        return text_reply(401, texts::WRONG_CREDENTIALS);
    }
    throttle_.login_succeeded(key, address, clocks_.precise());
    // Hashes made at an older cost are upgraded after a successful log-in; if rehashing fails, the
    // log-in still succeeds with the old hash.
    if (needs_rehash(account->password_hash, settings_.hash_cost)) {
        if (const auto hash = hash_password(password, settings_.hash_cost)) {
            store_.set_password_hash(account->id, *hash);
        }
    }
    return open_session_reply(account->id, store_.current_save(account->id));
}

ApiReply Api::open_session_reply(std::int64_t account, const std::string& save) {
    // Only the digest is stored, and the raw token exists only in this reply.
    const std::string token = new_token();
    store_.open_session(account, token_digest(token), clocks_.wall(), settings_.session_lifetime);
    OrderedJson reply;
    // Ordered JSON keeps insertion order: {"jeton":"…","sauvegarde":"…"}.
    reply["jeton"] = token;
    reply["sauvegarde"] = save;
    return json_reply(reply);
}

void Api::fetch_save(const ApiRequest& request, Done done) {
    auto token = bearer_token(request.authorization);
    // A missing or malformed Authorization header gets 401 without touching the store.
    if (!token) {
        done(text_reply(401, texts::NO_SESSION));
        return;
    }
    // The digest is computed on the calling thread; `use_session` gives the account id for a live
    // session, or nothing, which becomes 401.
    offload(store_pool_, std::move(done), [this, digest = token_digest(*token)] {
        const auto account = store_.use_session(digest, clocks_.wall(), settings_.session_lifetime);
        if (!account) {
            return text_reply(401, texts::NO_SESSION);
        }
        OrderedJson reply;
        reply["sauvegarde"] = store_.current_save(*account);
        return json_reply(reply);
    });
}

void Api::upload_save(const ApiRequest& request, Done done) {
    auto token = bearer_token(request.authorization);
    if (!token) {
        done(text_reply(401, texts::NO_SESSION));
        return;
    }
    const auto body = parse_object(request.body);
    // Both keys are required, but `maj` may be null, which is stored as 0.0.
    if (!body || !body->contains("sauvegarde") || !body->contains("maj")) {
        done(text_reply(400, texts::BAD_REQUEST));
        return;
    }
    const auto& save = (*body)["sauvegarde"];
    const auto& maj_value = (*body)["maj"];
    // A text with NUL could not be stored alike in both stores.
    if (!save.is_string() || save.get_ref<const std::string&>().find('\0') != std::string::npos ||
        !(maj_value.is_number() || maj_value.is_null())) {
        done(text_reply(400, texts::BAD_REQUEST));
        return;
    }
    SaveUpload upload;
    upload.digest = token_digest(*token);
    upload.text = save.get<std::string>();
    upload.maj = maj_value.is_null() ? 0.0 : maj_value.get<double>();
    upload.now = clocks_.wall();
    upload.max_idle = settings_.session_lifetime;
    // Shared by both paths: an exception is logged, counted and answered 500, no account gives
    // 401, and success gives "{}".
    const auto reply_of = [](std::optional<std::int64_t> account, std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "ferrowyn-server: error: %s\n", failure.what());
                metrics().record_store_error();
            }
            return text_reply(500, texts::INTERNAL);
        }
        return account ? json_reply(OrderedJson::object()) : text_reply(401, texts::NO_SESSION);
    };
    // A store with a writer thread of its own batches the upload there, and answers after its
    // commit; the others do the work on a store-pool thread.
    if (store_.queues_writes()) {
        auto shared_done = std::make_shared<Done>(std::move(done));
        // Here the reply comes from the store's writer thread once its batch is committed; a
        // refused enqueue answers 503.
        const bool queued = store_.upload_save(std::move(upload), [shared_done, reply_of](auto account, auto error) {
            (*shared_done)(reply_of(account, error));
        });
        if (!queued) {
            (*shared_done)(busy_reply());
        }
        return;
    }
    // Mutable so that the upload can be moved into the store; the callback writes `reply` by
    // reference, so this path relies on `upload_save` calling it before returning.
    offload(store_pool_, std::move(done), [this, upload = std::move(upload), reply_of]() mutable {
        ApiReply reply;
        store_.upload_save(std::move(upload), [&](auto account, auto error) { reply = reply_of(account, error); });
        return reply;
    });
}

}  // namespace ferrowyn::server
