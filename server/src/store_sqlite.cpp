// SQLite store: one connection behind a mutex. In WAL mode with synchronous=NORMAL a commit
// costs no fsync, so serialising statements beats letting connections fight over the write
// lock (SQLite's busy handler sleeps in milliseconds).

#include "store.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ferrowyn::server {
namespace {

constexpr const char* MIGRATIONS[] = {
    R"sql(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    pseudo TEXT NOT NULL,
    pseudo_key TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    created_at BIGINT NOT NULL,
    save_text TEXT NOT NULL DEFAULT '',
    save_maj DOUBLE PRECISION
);
CREATE TABLE sessions (
    token_digest TEXT PRIMARY KEY,
    account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created_at BIGINT NOT NULL,
    last_used BIGINT NOT NULL
);
CREATE INDEX sessions_account ON sessions(account_id);
CREATE TABLE save_history (
    id INTEGER PRIMARY KEY,
    account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    save_text TEXT NOT NULL,
    maj DOUBLE PRECISION NOT NULL,
    received_at BIGINT NOT NULL
);
CREATE INDEX save_history_account ON save_history(account_id, id);
)sql",
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~Statement() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, double value) {
        check(sqlite3_bind_double(stmt_, index, value));
        return *this;
    }
    Statement& bind(int index, const std::string& value) {
        check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is available.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    double real(int column) { return sqlite3_column_double(stmt_, column); }
    std::string text(int column) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int size = sqlite3_column_bytes(stmt_, column);
        return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) {
            throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_));
        }
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

class SqliteStore final : public Store {
public:
    explicit SqliteStore(const std::string& path) {
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(parent, ignored);
        }
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("sqlite: cannot open " + path + ": " + message);
        }
        // Another process (a test, an operator's sqlite3 shell) may hold the lock briefly.
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
        migrate();
    }
    ~SqliteStore() override {
        for (auto& [sql, stmt] : statements_) {
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db_);
    }

    std::optional<std::int64_t> create_account(const std::string& pseudo, const std::string& pseudo_key,
                                               const std::string& password_hash, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare(
            "INSERT INTO accounts (pseudo, pseudo_key, password_hash, created_at) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (pseudo_key) DO NOTHING RETURNING id");
        stmt.bind(1, pseudo).bind(2, pseudo_key).bind(3, password_hash).bind(4, now);
        if (!stmt.step()) {
            return std::nullopt;
        }
        const auto id = stmt.integer(0);
        while (stmt.step()) {
        }
        return id;
    }

    std::optional<AccountRecord> find_account(const std::string& pseudo_key) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("SELECT id, password_hash FROM accounts WHERE pseudo_key = ?1");
        stmt.bind(1, pseudo_key);
        if (!stmt.step()) {
            return std::nullopt;
        }
        return AccountRecord{stmt.integer(0), stmt.text(1)};
    }

    void set_password_hash(std::int64_t account, const std::string& password_hash) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
        stmt.bind(1, account).bind(2, password_hash);
        stmt.step();
    }

    void open_session(std::int64_t account, const std::string& digest, std::int64_t now,
                      std::int64_t max_idle) override {
        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        {
            auto purge = prepare("DELETE FROM sessions WHERE account_id = ?1 AND last_used < ?2");
            purge.bind(1, account).bind(2, now - max_idle);
            purge.step();
        }
        {
            auto insert = prepare(
                "INSERT INTO sessions (token_digest, account_id, created_at, last_used) VALUES (?1, ?2, ?3, ?3)");
            insert.bind(1, digest).bind(2, account).bind(3, now);
            insert.step();
        }
        tx.commit();
    }

    std::optional<std::int64_t> use_session(const std::string& digest, std::int64_t now,
                                            std::int64_t max_idle) override {
        std::lock_guard lock(mutex_);
        std::int64_t account = 0;
        std::int64_t last_used = 0;
        {
            auto stmt = prepare("SELECT account_id, last_used FROM sessions WHERE token_digest = ?1");
            stmt.bind(1, digest);
            if (!stmt.step()) {
                return std::nullopt;
            }
            account = stmt.integer(0);
            last_used = stmt.integer(1);
        }
        if (now - last_used > max_idle) {
            auto drop = prepare("DELETE FROM sessions WHERE token_digest = ?1");
            drop.bind(1, digest);
            drop.step();
            return std::nullopt;
        }
        // The expiry slides by whole minutes: writing on every request would buy nothing.
        if (now - last_used >= 60) {
            auto touch = prepare("UPDATE sessions SET last_used = ?2 WHERE token_digest = ?1");
            touch.bind(1, digest).bind(2, now);
            touch.step();
        }
        return account;
    }

    std::string current_save(std::int64_t account) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("SELECT save_text FROM accounts WHERE id = ?1");
        stmt.bind(1, account);
        if (!stmt.step()) {
            throw StoreError("sqlite: account vanished");
        }
        return stmt.text(0);
    }

    void store_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        {
            auto insert = prepare(
                "INSERT INTO save_history (account_id, save_text, maj, received_at) VALUES (?1, ?2, ?3, ?4)");
            insert.bind(1, account).bind(2, text).bind(3, maj).bind(4, now);
            insert.step();
        }
        {
            auto trim = prepare(
                "DELETE FROM save_history WHERE account_id = ?1 AND id <= (SELECT id FROM save_history "
                "WHERE account_id = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
            trim.bind(1, account).bind(2, static_cast<std::int64_t>(SAVE_HISTORY));
            trim.step();
        }
        {
            auto current = prepare(
                "UPDATE accounts SET save_text = ?2, save_maj = ?3 WHERE id = ?1 AND (save_maj IS NULL OR save_maj <= ?3)");
            current.bind(1, account).bind(2, text).bind(3, maj);
            current.step();
        }
        tx.commit();
    }

    std::vector<SavedText> save_history(std::int64_t account) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("SELECT save_text, maj FROM save_history WHERE account_id = ?1 ORDER BY id");
        stmt.bind(1, account);
        std::vector<SavedText> out;
        while (stmt.step()) {
            out.push_back({stmt.text(0), stmt.real(1)});
        }
        return out;
    }

    std::vector<std::string> session_digests(std::int64_t account) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("SELECT token_digest FROM sessions WHERE account_id = ?1");
        stmt.bind(1, account);
        std::vector<std::string> out;
        while (stmt.step()) {
            out.push_back(stmt.text(0));
        }
        return out;
    }

    void backdate_sessions(std::int64_t account, std::int64_t seconds) override {
        std::lock_guard lock(mutex_);
        auto stmt = prepare("UPDATE sessions SET last_used = last_used - ?2 WHERE account_id = ?1");
        stmt.bind(1, account).bind(2, seconds);
        stmt.step();
    }

private:
    class Transaction {
    public:
        explicit Transaction(SqliteStore& store) : store_(store) { store_.exec("BEGIN IMMEDIATE"); }
        ~Transaction() {
            if (!done_) {
                sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        void commit() {
            store_.exec("COMMIT");
            done_ = true;
        }

    private:
        SqliteStore& store_;
        bool done_ = false;
    };

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError("sqlite: " + message);
        }
    }

    Statement prepare(const char* sql) {
        auto found = statements_.find(sql);
        if (found == statements_.end()) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
                throw StoreError(std::string("sqlite: ") + sqlite3_errmsg(db_));
            }
            found = statements_.emplace(sql, stmt).first;
        }
        return Statement(db_, found->second);
    }

    void migrate() {
        std::lock_guard lock(mutex_);
        Transaction tx(*this);
        exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
        std::int64_t applied = 0;
        {
            auto stmt = prepare("SELECT coalesce(max(version), 0) FROM schema_migrations");
            if (stmt.step()) {
                applied = stmt.integer(0);
            }
        }
        const auto known = static_cast<std::int64_t>(std::size(MIGRATIONS));
        if (applied > known) {
            throw StoreError("sqlite: the database was made by a newer server (schema version " +
                             std::to_string(applied) + ")");
        }
        for (std::int64_t version = applied + 1; version <= known; ++version) {
            exec(MIGRATIONS[version - 1]);
            auto mark = prepare("INSERT INTO schema_migrations (version) VALUES (?1)");
            mark.bind(1, version);
            mark.step();
        }
        tx.commit();
    }

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    // Keyed by the literal's address: every statement text is a string literal above.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

} // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

} // namespace ferrowyn::server
