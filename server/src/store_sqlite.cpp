// SQLite store, group commit. Every write goes to one writer thread with a connection of its
// own, which runs all the writes waiting into one transaction; reads go through a second
// connection, which WAL lets run while the writer works. A write is answered only once its
// transaction is on stable storage: after the commit, a sync thread flushes the write-ahead
// log (one fdatasync for every batch committed meanwhile) while the writer already runs the
// next batch. That is the durability of synchronous=FULL, which would sync inside each commit
// and keep the writer idle meanwhile; synchronous=NORMAL is what SQLite needs besides to stay
// uncorrupted across a power cut (it syncs around checkpoints). A single writer also spares
// the connections fighting over SQLite's write lock, whose busy handler sleeps in
// milliseconds. A write that fails is rolled back to its own savepoint and reported to its
// caller alone; the rest of its batch still commits.

#include "store.hpp"

#include "batch_queue.hpp"
#include "metrics.hpp"
#include "file_sync.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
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

// One SQLite connection and its prepared statements; used by one thread at a time.
class SqliteConnection {
  public:
    explicit SqliteConnection(const std::string& path) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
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
    }
    ~SqliteConnection() {
        for (auto& [sql, stmt] : statements_) {
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db_);
    }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return db_; }

    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw StoreError("sqlite: " + message);
        }
    }

    // Runs a statement without parameters or rows through the statement cache.
    void run(const char* sql) {
        auto stmt = prepare(sql);
        stmt.step();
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

  private:
    sqlite3* db_ = nullptr;
    // Keyed by the literal's address: every statement text is a string literal.
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// The statements shared by the direct and the batched paths.
std::optional<std::int64_t> session_account(SqliteConnection& c, const std::string& digest, std::int64_t now,
                                            std::int64_t max_idle) {
    std::int64_t account = 0;
    std::int64_t last_used = 0;
    {
        auto stmt = c.prepare("SELECT account_id, last_used FROM sessions WHERE token_digest = ?1");
        stmt.bind(1, digest);
        if (!stmt.step()) {
            return std::nullopt;
        }
        account = stmt.integer(0);
        last_used = stmt.integer(1);
    }
    if (now - last_used > max_idle) {
        auto drop = c.prepare("DELETE FROM sessions WHERE token_digest = ?1");
        drop.bind(1, digest);
        drop.step();
        return std::nullopt;
    }
    // The expiry slides by whole minutes: writing on every request would buy nothing.
    if (now - last_used >= 60) {
        auto touch = c.prepare("UPDATE sessions SET last_used = ?2 WHERE token_digest = ?1");
        touch.bind(1, digest).bind(2, now);
        touch.step();
    }
    return account;
}

// True when the session needs no write: alive and used within the last minute.
bool session_is_fresh(std::int64_t now, std::int64_t last_used, std::int64_t max_idle) {
    return now - last_used < 60 && now - last_used <= max_idle;
}

// The retention of store.hpp. The whole rule, a window query over the account's history, costs
// about 1.6 ms in SQLite (measured: 3 620 uploads a second fell to 870 with it on every
// upload). Most uploads only push one row out of the last SAVE_HISTORY, and when that row and
// the next newer one fall in the same hour it is neither the newest of its hour nor of its day:
// it goes alone. The whole rule runs when they do not, once an hour of play, and then also
// drops the copies that aged out of their window meanwhile.
void trim_history(SqliteConnection& c, std::int64_t account, std::int64_t now) {
    std::vector<std::pair<std::int64_t, std::int64_t>> edge;
    {
        auto stmt = c.prepare(
            "SELECT id, received_at FROM save_history WHERE account_id = ?1 "
            "ORDER BY id DESC LIMIT 2 OFFSET ?2");
        stmt.bind(1, account).bind(2, static_cast<std::int64_t>(SAVE_HISTORY - 1));
        while (stmt.step()) {
            edge.emplace_back(stmt.integer(0), stmt.integer(1));
        }
    }
    if (edge.size() < 2) {
        return;
    }
    if (edge[0].second / 3600 == edge[1].second / 3600) {
        auto drop = c.prepare("DELETE FROM save_history WHERE id = ?1");
        drop.bind(1, edge[1].first);
        drop.step();
        return;
    }
    auto trim = c.prepare(
        "DELETE FROM save_history WHERE id IN (SELECT id FROM (SELECT id, received_at, "
        "row_number() OVER (ORDER BY id DESC) AS recent, "
        "row_number() OVER (PARTITION BY received_at / 3600 ORDER BY id DESC) AS in_hour, "
        "row_number() OVER (PARTITION BY received_at / 86400 ORDER BY id DESC) AS in_day "
        "FROM save_history WHERE account_id = ?1) WHERE recent > ?2 "
        "AND NOT (in_hour = 1 AND received_at > ?3 - ?4) AND NOT (in_day = 1 AND received_at > ?3 - ?5))");
    trim.bind(1, account)
        .bind(2, static_cast<std::int64_t>(SAVE_HISTORY))
        .bind(3, now)
        .bind(4, HOURLY_HISTORY_SECONDS)
        .bind(5, DAILY_HISTORY_SECONDS);
    trim.step();
}

void save_into(SqliteConnection& c, std::int64_t account, const std::string& text, double maj, std::int64_t now,
               bool force = false) {
    {
        auto insert =
            c.prepare("INSERT INTO save_history (account_id, save_text, maj, received_at) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, account).bind(2, text).bind(3, maj).bind(4, now);
        insert.step();
    }
    trim_history(c, account, now);
    {
        auto current = c.prepare(force ? "UPDATE accounts SET save_text = ?2, save_maj = ?3 WHERE id = ?1"
                                       : "UPDATE accounts SET save_text = ?2, save_maj = ?3 WHERE id = ?1 "
                                         "AND (save_maj IS NULL OR save_maj <= ?3)");
        current.bind(1, account).bind(2, text).bind(3, maj);
        current.step();
    }
}

class SqliteStore final : public Store {
  public:
    explicit SqliteStore(const std::string& path) {
        const auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(parent, ignored);
        }
        writer_.emplace(path);
        migrate(*writer_);
        reader_.emplace(path);
        // The log exists from the migration's transaction on, and stays while a connection is open.
        try {
            wal_.emplace(path + "-wal");
        } catch (const std::runtime_error& error) {
            throw StoreError(std::string("sqlite: ") + error.what());
        }
        sync_thread_ = std::thread([this] { sync_loop(); });
        writer_thread_ = std::thread([this] { write_loop(); });
    }
    ~SqliteStore() override {
        queue_.close();
        writer_thread_.join();
        {
            std::lock_guard lock(sync_mutex_);
            sync_stopping_ = true;
        }
        sync_ready_.notify_all();
        sync_thread_.join();
    }

    bool queues_writes() const override { return true; }

    std::optional<std::int64_t> create_account(const std::string& pseudo, const std::string& pseudo_key,
                                               const std::string& password_hash, std::int64_t now) override {
        std::optional<std::int64_t> id;
        write([&](SqliteConnection& c) {
            auto stmt = c.prepare(
                "INSERT INTO accounts (pseudo, pseudo_key, password_hash, created_at) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (pseudo_key) DO NOTHING RETURNING id");
            stmt.bind(1, pseudo).bind(2, pseudo_key).bind(3, password_hash).bind(4, now);
            if (stmt.step()) {
                id = stmt.integer(0);
                while (stmt.step()) {
                }
            }
        });
        return id;
    }

    std::optional<AccountRecord> find_account(const std::string& pseudo_key) override {
        std::lock_guard lock(reader_mutex_);
        auto stmt = reader_->prepare("SELECT id, password_hash FROM accounts WHERE pseudo_key = ?1");
        stmt.bind(1, pseudo_key);
        if (!stmt.step()) {
            return std::nullopt;
        }
        return AccountRecord{stmt.integer(0), stmt.text(1)};
    }

    void set_password_hash(std::int64_t account, const std::string& password_hash) override {
        write([&](SqliteConnection& c) {
            auto stmt = c.prepare("UPDATE accounts SET password_hash = ?2 WHERE id = ?1");
            stmt.bind(1, account).bind(2, password_hash);
            stmt.step();
        });
    }

    void open_session(std::int64_t account, const std::string& digest, std::int64_t now,
                      std::int64_t max_idle) override {
        write([&](SqliteConnection& c) {
            {
                auto purge = c.prepare("DELETE FROM sessions WHERE account_id = ?1 AND last_used < ?2");
                purge.bind(1, account).bind(2, now - max_idle);
                purge.step();
            }
            auto insert = c.prepare(
                "INSERT INTO sessions (token_digest, account_id, created_at, last_used) VALUES (?1, ?2, ?3, ?3)");
            insert.bind(1, digest).bind(2, account).bind(3, now);
            insert.step();
        });
    }

    std::optional<std::int64_t> use_session(const std::string& digest, std::int64_t now,
                                            std::int64_t max_idle) override {
        {
            std::lock_guard lock(reader_mutex_);
            auto stmt = reader_->prepare("SELECT account_id, last_used FROM sessions WHERE token_digest = ?1");
            stmt.bind(1, digest);
            if (!stmt.step()) {
                return std::nullopt;
            }
            if (session_is_fresh(now, stmt.integer(1), max_idle)) {
                return stmt.integer(0);
            }
        }
        // Expired or due for its minute's touch: the writer looks again and writes.
        std::optional<std::int64_t> account;
        write([&](SqliteConnection& c) { account = session_account(c, digest, now, max_idle); });
        return account;
    }

    std::string current_save(std::int64_t account) override {
        std::lock_guard lock(reader_mutex_);
        auto stmt = reader_->prepare("SELECT save_text FROM accounts WHERE id = ?1");
        stmt.bind(1, account);
        if (!stmt.step()) {
            throw StoreError("sqlite: account vanished");
        }
        return stmt.text(0);
    }

    void store_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        write([&](SqliteConnection& c) { save_into(c, account, text, maj, now); });
    }

    void force_current_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        write([&](SqliteConnection& c) { save_into(c, account, text, maj, now, true); });
    }

    bool upload_save(SaveUpload upload, UploadDone done) override {
        auto account = std::make_shared<std::optional<std::int64_t>>();
        WriteJob job;
        job.work = [account, upload = std::move(upload)](SqliteConnection& c) {
            *account = session_account(c, upload.digest, upload.now, upload.max_idle);
            if (*account) {
                save_into(c, **account, upload.text, upload.maj, upload.now);
            }
        };
        job.finished = [account, done = std::move(done)](std::exception_ptr error) {
            done(error ? std::nullopt : *account, error);
        };
        return enqueue(std::move(job), UPLOAD_QUEUE_LIMIT);
    }

    std::vector<SavedText> save_history(std::int64_t account) override {
        std::lock_guard lock(reader_mutex_);
        auto stmt = reader_->prepare(
            "SELECT id, save_text, maj, received_at FROM save_history WHERE account_id = ?1 ORDER BY id");
        stmt.bind(1, account);
        std::vector<SavedText> out;
        while (stmt.step()) {
            out.push_back({stmt.integer(0), stmt.text(1), stmt.real(2), stmt.integer(3)});
        }
        return out;
    }

    std::vector<std::string> session_digests(std::int64_t account) override {
        std::lock_guard lock(reader_mutex_);
        auto stmt = reader_->prepare("SELECT token_digest FROM sessions WHERE account_id = ?1");
        stmt.bind(1, account);
        std::vector<std::string> out;
        while (stmt.step()) {
            out.push_back(stmt.text(0));
        }
        return out;
    }

    void backdate_sessions(std::int64_t account, std::int64_t seconds) override {
        write([&](SqliteConnection& c) {
            auto stmt = c.prepare("UPDATE sessions SET last_used = last_used - ?2 WHERE account_id = ?1");
            stmt.bind(1, account).bind(2, seconds);
            stmt.step();
        });
    }

  private:
    struct WriteJob {
        std::function<void(SqliteConnection&)> work;
        // Once the job's batch is committed and flushed (or has failed); runs on the writer or
        // the sync thread.
        std::function<void(std::exception_ptr)> finished;
    };

    // Uploads waiting past this many are refused (the caller answers 503); the other writes
    // come from the bounded store pool and always wait their turn.
    static constexpr std::size_t UPLOAD_QUEUE_LIMIT = 4096;
    // Bounds one transaction, so the first uploads of a long queue are not kept waiting.
    static constexpr std::size_t BATCH_LIMIT = 256;

    bool enqueue(WriteJob job, std::size_t limit) { return queue_.push(std::move(job), limit); }

    // Runs `work` on the writer thread and returns once its batch is committed and flushed.
    void write(const std::function<void(SqliteConnection&)>& work) {
        std::promise<void> committed;
        auto result = committed.get_future();
        WriteJob job{[&work](SqliteConnection& c) { work(c); },
                     [&committed](std::exception_ptr error) {
                         if (error) {
                             committed.set_exception(error);
                         } else {
                             committed.set_value();
                         }
                     }};
        if (!enqueue(std::move(job), static_cast<std::size_t>(-1))) {
            throw StoreError("sqlite: the store is closing");
        }
        result.get();
    }

    void write_loop() {
        std::vector<WriteJob> batch;
        while (queue_.take(batch, BATCH_LIMIT)) {
            metrics().record_batch(batch.size());
            run_batch(batch);
            batch.clear();
        }
    }

    void run_batch(std::vector<WriteJob>& batch) {
        SqliteConnection& c = *writer_;
        std::vector<std::exception_ptr> errors(batch.size());
        std::exception_ptr batch_error;
        try {
            c.run("BEGIN IMMEDIATE");
            for (std::size_t i = 0; i < batch.size(); ++i) {
                c.run("SAVEPOINT job");
                try {
                    batch[i].work(c);
                } catch (...) {
                    errors[i] = std::current_exception();
                    // Some errors end the whole transaction; then the batch fails as one.
                    if (sqlite3_get_autocommit(c.handle()) != 0) {
                        throw;
                    }
                    c.run("ROLLBACK TO job");
                }
                c.run("RELEASE job");
            }
            c.run("COMMIT");
        } catch (...) {
            batch_error = std::current_exception();
            if (sqlite3_get_autocommit(c.handle()) == 0) {
                sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            }
        }
        if (batch_error) {
            for (auto& job : batch) {
                job.finished(batch_error);
            }
            return;
        }
        {
            std::lock_guard lock(sync_mutex_);
            for (std::size_t i = 0; i < batch.size(); ++i) {
                committed_.push_back({std::move(batch[i].finished), errors[i]});
            }
        }
        sync_ready_.notify_one();
    }

    // Answers committed writes once the log holding them is flushed.
    void sync_loop() {
        std::vector<Committed> waiting;
        for (;;) {
            {
                std::unique_lock lock(sync_mutex_);
                sync_ready_.wait(lock, [this] { return sync_stopping_ || !committed_.empty(); });
                if (committed_.empty()) {
                    return;
                }
                waiting.swap(committed_);
            }
            std::exception_ptr sync_error;
            try {
                wal_->sync();
            } catch (const std::runtime_error& error) {
                // Committed, but perhaps not durable: the caller hears of a failure and may send again.
                sync_error = std::make_exception_ptr(StoreError(std::string("sqlite: ") + error.what()));
            }
            for (auto& write : waiting) {
                write.finished(sync_error ? sync_error : write.error);
            }
            waiting.clear();
        }
    }

    static void migrate(SqliteConnection& c) {
        c.exec("BEGIN IMMEDIATE");
        try {
            c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
            std::int64_t applied = 0;
            {
                auto stmt = c.prepare("SELECT coalesce(max(version), 0) FROM schema_migrations");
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
                c.exec(MIGRATIONS[version - 1]);
                auto mark = c.prepare("INSERT INTO schema_migrations (version) VALUES (?1)");
                mark.bind(1, version);
                mark.step();
            }
            c.exec("COMMIT");
        } catch (...) {
            sqlite3_exec(c.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    struct Committed {
        std::function<void(std::exception_ptr)> finished;
        std::exception_ptr error;
    };

    std::optional<SqliteConnection> writer_;
    std::optional<FileSync> wal_;
    std::mutex reader_mutex_;
    std::optional<SqliteConnection> reader_;

    BatchQueue<WriteJob> queue_;
    std::thread writer_thread_;

    std::mutex sync_mutex_;
    std::condition_variable sync_ready_;
    std::vector<Committed> committed_;
    bool sync_stopping_ = false;
    std::thread sync_thread_;
};

}  // namespace

std::unique_ptr<Store> open_sqlite_store(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

}  // namespace ferrowyn::server
