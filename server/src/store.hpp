#pragma once
// Accounts, sessions and saves, behind one interface with an embedded SQLite implementation
// and a PostgreSQL one that several server instances can share. Every implementation is safe
// to call from several threads, applies its migrations when opened, and binds every value as
// a statement parameter. Failures throw StoreError.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrowyn::server {

struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AccountRecord {
    std::int64_t id = 0;
    std::string password_hash;
};

struct SavedText {
    std::int64_t id = 0;
    std::string text;
    double maj = 0;
    std::int64_t received_at = 0;
};

// What each account's history keeps besides its current save, so that support can bring back
// a game overwritten minutes, hours or weeks ago: the last SAVE_HISTORY uploads, plus the
// newest upload of each hour for HOURLY_HISTORY_SECONDS and of each day (UTC) for
// DAILY_HISTORY_SECONDS. At most 20 + 48 + 30 (and one more of each at the edges) per account.
inline constexpr int SAVE_HISTORY = 20;
inline constexpr std::int64_t HOURLY_HISTORY_SECONDS = 2 * 24 * 3600;
inline constexpr std::int64_t DAILY_HISTORY_SECONDS = 30 * 24 * 3600;

// One upload of a save, known by the digest of its session token.
struct SaveUpload {
    std::string digest;
    std::string text;
    double maj = 0;
    std::int64_t now = 0;
    std::int64_t max_idle = 0;
};

// The account the upload was stored for (after its commit), nothing for an unknown or expired
// session, or the store's failure.
using UploadDone = std::function<void(std::optional<std::int64_t> account, std::exception_ptr error)>;

class Store {
  public:
    virtual ~Store() = default;

    // The new account's id, or nothing when `pseudo_key` is already taken. Its save starts as
    // the empty text.
    virtual std::optional<std::int64_t> create_account(const std::string& pseudo, const std::string& pseudo_key,
                                                       const std::string& password_hash, std::int64_t now) = 0;
    virtual std::optional<AccountRecord> find_account(const std::string& pseudo_key) = 0;
    virtual void set_password_hash(std::int64_t account, const std::string& password_hash) = 0;

    // Opens a session known only by the digest of its token; drops the account's sessions
    // unused for longer than `max_idle` seconds.
    virtual void open_session(std::int64_t account, const std::string& digest, std::int64_t now,
                              std::int64_t max_idle) = 0;
    // The account of a session used within the last `max_idle` seconds, whose last use then
    // becomes `now`; nothing for an unknown or expired digest.
    virtual std::optional<std::int64_t> use_session(const std::string& digest, std::int64_t now,
                                                    std::int64_t max_idle) = 0;

    virtual std::string current_save(std::int64_t account) = 0;
    // Adds the text to the history (trimmed as SAVE_HISTORY says, `now` being the time) and
    // makes it current when its `maj` is at least the current one's.
    virtual void store_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) = 0;
    // The same, but the text becomes current whatever its `maj` (support's restore).
    virtual void force_current_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) = 0;

    // use_session then store_save, calling `done` exactly once. A store that queues writes on
    // a thread of its own (`queues_writes()`) returns at once, false (and `done` never called)
    // when too many writes wait already; the others work in the calling thread, which must then
    // be a store-pool thread, and return true.
    virtual bool upload_save(SaveUpload upload, UploadDone done);
    virtual bool queues_writes() const { return false; }

    // For tests and operators. Oldest first.
    virtual std::vector<SavedText> save_history(std::int64_t account) = 0;
    virtual std::vector<std::string> session_digests(std::int64_t account) = 0;
    virtual void backdate_sessions(std::int64_t account, std::int64_t seconds) = 0;
};

// "sqlite:PATH" or "postgresql://..." (also "postgres://..."); `connections` sizes the
// PostgreSQL pool and matters nothing to SQLite.
std::unique_ptr<Store> open_store(const std::string& url, std::size_t connections = 8);
std::unique_ptr<Store> open_sqlite_store(const std::string& path);
std::unique_ptr<Store> open_postgres_store(const std::string& conninfo, std::size_t connections);

}  // namespace ferrowyn::server
