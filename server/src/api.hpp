#pragma once
// The game's endpoints, independent of the transport. Cheap answers are made on the calling
// (I/O) thread; password hashing goes to the hash pool and store work to the store pool, and
// the reply comes back through `done`, possibly from one of those threads.

#include "auth.hpp"
#include "throttle.hpp"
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

// Time reaches the handlers as values: whole wall-clock seconds for stored times, and the
// same clock with its fraction for the throttle (whose counts a fleet's instances share).
struct Clocks {
    std::function<std::int64_t()> wall;
    std::function<double()> precise;
    static Clocks system();
};

// The refusal texts the client shows as they stand.
namespace texts {
inline constexpr const char* PSEUDO_TAKEN = "Ce pseudo est déjà pris.";
inline constexpr const char* WRONG_CREDENTIALS = "Pseudo ou mot de passe incorrect.";
inline constexpr const char* TOO_MANY_ATTEMPTS = "Trop de tentatives, réessaie dans {} s.";
inline constexpr const char* TOO_MANY_REGISTRATIONS = "Trop d'inscriptions depuis ton adresse, réessaie dans {} s.";
inline constexpr const char* REGISTRATIONS_FULL = "Trop d'inscriptions en ce moment, réessaie dans {} s.";
inline constexpr const char* BAD_REQUEST = "Requête invalide.";
inline constexpr const char* TOO_LARGE = "Requête trop volumineuse.";
inline constexpr const char* NO_SESSION = "Session inconnue ou expirée.";
inline constexpr const char* NOT_FOUND = "Introuvable.";
inline constexpr const char* METHOD_NOT_ALLOWED = "Méthode non permise.";
inline constexpr const char* BUSY = "Serveur occupé, réessaie dans un instant.";
inline constexpr const char* INTERNAL = "Erreur interne du serveur.";
}  // namespace texts

ApiReply text_reply(unsigned status, std::string body);
// 503 with Retry-After: 1.
ApiReply busy_reply();

class Api {
  public:
    using Done = std::function<void(ApiReply)>;

    // The hash pool's lanes: log-ins first, so a flood of registrations cannot starve them.
    static constexpr std::size_t LOGIN_LANE = 0;
    static constexpr std::size_t REGISTRATION_LANE = 1;

    Api(Store& store, WorkerPool& hash_pool, WorkerPool& store_pool, Throttle& throttle, ApiSettings settings,
        Clocks clocks);

    // Calls `done` exactly once.
    void handle(ApiRequest request, Done done);

  private:
    void account(bool registering, const ApiRequest& request, Done done);
    void fetch_save(const ApiRequest& request, Done done);
    void upload_save(const ApiRequest& request, Done done);
    ApiReply release_file(const std::string& name) const;
    ApiReply register_account(const std::string& pseudo, const std::string& key, const std::string& password);
    ApiReply log_in(const std::string& key, const std::string& password, const std::string& address);
    ApiReply open_session_reply(std::int64_t account, const std::string& save);
    // Runs `work` on `pool` (in `lane`), answering 503 when the lane's queue is full and 500
    // when the store fails.
    void offload(WorkerPool& pool, Done done, std::function<ApiReply()> work, std::size_t lane = 0);
    // Asks the throttle with `check` and answers its refusal, or goes on with `next`; off the
    // I/O thread when the throttle waits on a database.
    void throttled(std::function<ThrottleWait()> check, Done done, std::function<void(Done)> next);

    Store& store_;
    WorkerPool& hash_pool_;
    WorkerPool& store_pool_;
    Throttle& throttle_;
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

}  // namespace ferrowyn::server
