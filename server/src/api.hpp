#pragma once
// The game's endpoints, independent of the transport. Cheap answers are made on the calling
// (I/O) thread; password hashing goes to the hash pool and store work to the store pool, and
// the reply comes back through `done`, possibly from one of those threads.

#include "auth.hpp"
#include "file_stamp.hpp"
#include "store.hpp"
#include "worker_pool.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ferrowyn::server {

struct ApiRequest {
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
    std::string client_address;
};

struct ApiReply {
    unsigned status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::optional<std::int64_t> retry_after;
    std::string allow;
    // When set, the reply's body is this file, streamed with its length.
    std::filesystem::path file;
};

struct ApiSettings {
    std::filesystem::path releases;
    HashCost hash_cost = HashCost::interactive();
    std::int64_t session_lifetime = 90LL * 24 * 3600;
};

// Time reaches the handlers as values: wall-clock seconds for stored times, a monotonic clock
// for the throttle.
struct Clocks {
    std::function<std::int64_t()> wall;
    std::function<double()> monotonic;
    static Clocks system();
};

// The refusal texts the client shows as they stand.
namespace texts {
inline constexpr const char* PSEUDO_TAKEN = "Ce pseudo est déjà pris.";
inline constexpr const char* WRONG_CREDENTIALS = "Pseudo ou mot de passe incorrect.";
inline constexpr const char* TOO_MANY_ATTEMPTS = "Trop de tentatives, réessaie dans {} s.";
inline constexpr const char* BAD_REQUEST = "Requête invalide.";
inline constexpr const char* TOO_LARGE = "Requête trop volumineuse.";
inline constexpr const char* NO_SESSION = "Session inconnue ou expirée.";
inline constexpr const char* NOT_FOUND = "Introuvable.";
inline constexpr const char* METHOD_NOT_ALLOWED = "Méthode non permise.";
inline constexpr const char* BUSY = "Serveur occupé, réessaie dans un instant.";
inline constexpr const char* INTERNAL = "Erreur interne du serveur.";
} // namespace texts

ApiReply text_reply(unsigned status, std::string body);

class Api {
public:
    using Done = std::function<void(ApiReply)>;

    Api(Store& store, WorkerPool& hash_pool, WorkerPool& store_pool, LoginThrottle& throttle, ApiSettings settings,
        Clocks clocks);

    // Calls `done` exactly once.
    void handle(ApiRequest request, Done done);

private:
    void account(bool registering, const ApiRequest& request, Done done);
    void fetch_save(const ApiRequest& request, Done done);
    void upload_save(const ApiRequest& request, Done done);
    ApiReply release_file(const std::string& name) const;
    ApiReply register_account(const std::string& pseudo, const std::string& key, const std::string& password);
    ApiReply log_in(const std::string& key, bool well_formed, const std::string& password,
                    const std::string& address);
    ApiReply open_session_reply(std::int64_t account, const std::string& save);
    // Runs `work` on `pool`, answering 503 when the pool's queue is full and 500 when the
    // store fails.
    void offload(WorkerPool& pool, Done done, std::function<ApiReply()> work);

    Store& store_;
    WorkerPool& hash_pool_;
    WorkerPool& store_pool_;
    LoginThrottle& throttle_;
    ApiSettings settings_;
    Clocks clocks_;
    // Checked in place of an unknown pseudo's hash, so both cost one verification.
    std::string dummy_hash_;
    // version.txt, asked by every client at start: kept in memory while its stamp holds.
    struct CachedFile {
        FileStamp stamp;
        std::string body;
    };
    mutable std::mutex version_mutex_;
    mutable std::optional<CachedFile> version_cache_;
};

} // namespace ferrowyn::server
