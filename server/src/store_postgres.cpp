// PostgreSQL store: a small pool of libpq connections, each with every statement prepared
// once when it opens. Several server instances may share the database; migrations take an
// advisory lock so that instances starting together apply them once.

#include "store.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ferrowyn::server {
namespace {

constexpr const char* MIGRATIONS[] = {
    R"sql(
CREATE TABLE accounts (
    id BIGSERIAL PRIMARY KEY,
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
    id BIGSERIAL PRIMARY KEY,
    account_id BIGINT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    save_text TEXT NOT NULL,
    maj DOUBLE PRECISION NOT NULL,
    received_at BIGINT NOT NULL
);
CREATE INDEX save_history_account ON save_history(account_id, id);
)sql",
};

// Every statement the store runs, prepared on each connection.
enum Query {
    CREATE_ACCOUNT,
    FIND_ACCOUNT,
    SET_PASSWORD_HASH,
    PURGE_SESSIONS,
    INSERT_SESSION,
    USE_SESSION,
    CURRENT_SAVE,
    INSERT_HISTORY,
    TRIM_HISTORY,
    UPDATE_CURRENT,
    SAVE_HISTORY_OF,
    SESSIONS_OF,
    BACKDATE_SESSIONS,
    QUERY_COUNT
};

struct QueryText {
    const char* name;
    const char* sql;
};

constexpr QueryText QUERIES[QUERY_COUNT] = {
    {"create_account", "INSERT INTO accounts (pseudo, pseudo_key, password_hash, created_at) VALUES ($1, $2, $3, $4) "
                       "ON CONFLICT (pseudo_key) DO NOTHING RETURNING id"},
    {"find_account", "SELECT id, password_hash FROM accounts WHERE pseudo_key = $1"},
    {"set_password_hash", "UPDATE accounts SET password_hash = $2 WHERE id = $1"},
    {"purge_sessions", "DELETE FROM sessions WHERE account_id = $1 AND last_used < $2"},
    {"insert_session", "INSERT INTO sessions (token_digest, account_id, created_at, last_used) VALUES ($1, $2, $3, $3)"},
    // One round trip: the row comes back only when the session is alive, and its last use
    // moves forward by whole minutes (writing on every request would buy nothing).
    {"use_session", "UPDATE sessions SET last_used = CASE WHEN $2::bigint - last_used >= 60 THEN $2::bigint "
                    "ELSE last_used END WHERE token_digest = $1 AND $2::bigint - last_used <= $3::bigint "
                    "RETURNING account_id"},
    {"current_save", "SELECT save_text FROM accounts WHERE id = $1"},
    {"insert_history", "INSERT INTO save_history (account_id, save_text, maj, received_at) VALUES ($1, $2, $3, $4)"},
    {"trim_history", "DELETE FROM save_history WHERE account_id = $1 AND id <= (SELECT id FROM save_history "
                     "WHERE account_id = $1 ORDER BY id DESC LIMIT 1 OFFSET $2)"},
    {"update_current", "UPDATE accounts SET save_text = $2, save_maj = $3 WHERE id = $1 "
                       "AND (save_maj IS NULL OR save_maj <= $3)"},
    {"save_history_of", "SELECT save_text, maj FROM save_history WHERE account_id = $1 ORDER BY id"},
    {"sessions_of", "SELECT token_digest FROM sessions WHERE account_id = $1"},
    {"backdate_sessions", "UPDATE sessions SET last_used = last_used - $2 WHERE account_id = $1"},
};

std::string number_text(std::int64_t value) {
    return std::to_string(value);
}

std::string number_text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result& operator=(Result&&) = delete;

    int rows() const { return PQntuples(result_); }
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(result_, row, column),
                           static_cast<std::size_t>(PQgetlength(result_, row, column)));
    }
    std::int64_t integer(int row, int column) const { return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10); }
    double real(int row, int column) const { return std::strtod(PQgetvalue(result_, row, column), nullptr); }

private:
    PGresult* result_;
};

class Connection {
public:
    explicit Connection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            throw StoreError("postgresql: cannot connect: " + message);
        }
    }
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void prepare_all() {
        for (const auto& query : QUERIES) {
            check(PQprepare(conn_, query.name, query.sql, 0, nullptr));
        }
    }

    // Statements without any outside value (transaction control, migrations).
    Result exec(const char* sql) { return check(PQexec(conn_, sql)); }

    template <class... Values>
    Result run(Query query, const Values&... values) {
        const std::string texts[] = {text_of(values)..., std::string()};
        const char* pointers[sizeof...(Values) + 1] = {};
        for (std::size_t i = 0; i < sizeof...(Values); ++i) {
            pointers[i] = texts[i].c_str();
        }
        return check(PQexecPrepared(conn_, QUERIES[query].name, static_cast<int>(sizeof...(Values)), pointers,
                                    nullptr, nullptr, 0));
    }

    bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
    bool in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

private:
    static std::string text_of(const std::string& value) { return value; }
    static std::string text_of(std::int64_t value) { return number_text(value); }
    static std::string text_of(double value) { return number_text(value); }

    Result check(PGresult* raw) {
        Result result(raw);
        const auto status = PQresultStatus(raw);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw StoreError(std::string("postgresql: ") + (raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_)));
        }
        return result;
    }

    PGconn* conn_;
};

class PostgresStore final : public Store {
    // Runs `work` on a pooled connection (defined first: the members below deduce its type).
    template <class Work>
    auto with_connection(Work&& work) {
        auto c = acquire();
        try {
            if constexpr (std::is_void_v<decltype(work(*c))>) {
                work(*c);
                release(std::move(c));
            } else {
                auto result = work(*c);
                release(std::move(c));
                return result;
            }
        } catch (...) {
            if (c) {
                release(std::move(c));
            }
            throw;
        }
    }


public:
    PostgresStore(std::string conninfo, std::size_t connections)
        : conninfo_(std::move(conninfo)), capacity_(connections == 0 ? 1 : connections) {
        auto first = std::make_unique<Connection>(conninfo_);
        migrate(*first);
        first->prepare_all();
        idle_.push_back(std::move(first));
        created_ = 1;
    }

    std::optional<std::int64_t> create_account(const std::string& pseudo, const std::string& pseudo_key,
                                               const std::string& password_hash, std::int64_t now) override {
        return with_connection([&](Connection& c) -> std::optional<std::int64_t> {
            const auto result = c.run(CREATE_ACCOUNT, pseudo, pseudo_key, password_hash, now);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return result.integer(0, 0);
        });
    }

    std::optional<AccountRecord> find_account(const std::string& pseudo_key) override {
        return with_connection([&](Connection& c) -> std::optional<AccountRecord> {
            const auto result = c.run(FIND_ACCOUNT, pseudo_key);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return AccountRecord{result.integer(0, 0), result.text(0, 1)};
        });
    }

    void set_password_hash(std::int64_t account, const std::string& password_hash) override {
        with_connection([&](Connection& c) { c.run(SET_PASSWORD_HASH, account, password_hash); });
    }

    void open_session(std::int64_t account, const std::string& digest, std::int64_t now,
                      std::int64_t max_idle) override {
        with_connection([&](Connection& c) {
            c.exec("BEGIN");
            c.run(PURGE_SESSIONS, account, now - max_idle);
            c.run(INSERT_SESSION, digest, account, now);
            c.exec("COMMIT");
        });
    }

    std::optional<std::int64_t> use_session(const std::string& digest, std::int64_t now,
                                            std::int64_t max_idle) override {
        return with_connection([&](Connection& c) -> std::optional<std::int64_t> {
            const auto result = c.run(USE_SESSION, digest, now, max_idle);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return result.integer(0, 0);
        });
    }

    std::string current_save(std::int64_t account) override {
        return with_connection([&](Connection& c) {
            const auto result = c.run(CURRENT_SAVE, account);
            if (result.rows() == 0) {
                throw StoreError("postgresql: account vanished");
            }
            return result.text(0, 0);
        });
    }

    void store_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        with_connection([&](Connection& c) {
            c.exec("BEGIN");
            c.run(INSERT_HISTORY, account, text, maj, now);
            c.run(TRIM_HISTORY, account, static_cast<std::int64_t>(SAVE_HISTORY));
            c.run(UPDATE_CURRENT, account, text, maj);
            c.exec("COMMIT");
        });
    }

    std::vector<SavedText> save_history(std::int64_t account) override {
        return with_connection([&](Connection& c) {
            const auto result = c.run(SAVE_HISTORY_OF, account);
            std::vector<SavedText> out;
            for (int row = 0; row < result.rows(); ++row) {
                out.push_back({result.text(row, 0), result.real(row, 1)});
            }
            return out;
        });
    }

    std::vector<std::string> session_digests(std::int64_t account) override {
        return with_connection([&](Connection& c) {
            const auto result = c.run(SESSIONS_OF, account);
            std::vector<std::string> out;
            for (int row = 0; row < result.rows(); ++row) {
                out.push_back(result.text(row, 0));
            }
            return out;
        });
    }

    void backdate_sessions(std::int64_t account, std::int64_t seconds) override {
        with_connection([&](Connection& c) { c.run(BACKDATE_SESSIONS, account, seconds); });
    }

private:
    void migrate(Connection& c) {
        c.exec("BEGIN");
        // Instances starting at once queue here; the first applies, the others see it done.
        c.exec("SELECT pg_advisory_xact_lock(7358120431)");
        c.exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY)");
        const auto result = c.exec("SELECT coalesce(max(version), 0) FROM schema_migrations");
        const std::int64_t applied = result.integer(0, 0);
        const auto known = static_cast<std::int64_t>(std::size(MIGRATIONS));
        if (applied > known) {
            c.exec("ROLLBACK");
            throw StoreError("postgresql: the database was made by a newer server (schema version " +
                             std::to_string(applied) + ")");
        }
        for (std::int64_t version = applied + 1; version <= known; ++version) {
            c.exec(MIGRATIONS[version - 1]);
            const std::string mark =
                "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(version) + ")";
            c.exec(mark.c_str());
        }
        c.exec("COMMIT");
    }

    std::unique_ptr<Connection> acquire() {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [this] { return !idle_.empty() || created_ < capacity_; });
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
        ++created_;
        lock.unlock();
        try {
            auto c = std::make_unique<Connection>(conninfo_);
            c->prepare_all();
            return c;
        } catch (...) {
            lock.lock();
            --created_;
            returned_.notify_one();
            throw;
        }
    }

    void release(std::unique_ptr<Connection> c) {
        if (c && c->in_transaction()) {
            try {
                c->exec("ROLLBACK");
            } catch (const StoreError&) {
                c.reset();
            }
        }
        std::lock_guard lock(mutex_);
        if (c && c->healthy()) {
            idle_.push_back(std::move(c));
        } else {
            // A broken connection is dropped; the next caller opens a fresh one.
            --created_;
        }
        returned_.notify_one();
    }

    std::string conninfo_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t created_ = 0;
};

} // namespace

std::unique_ptr<Store> open_postgres_store(const std::string& conninfo, std::size_t connections) {
    return std::make_unique<PostgresStore>(conninfo, connections);
}

} // namespace ferrowyn::server
