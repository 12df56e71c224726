// PostgreSQL store: a small pool of libpq connections, each with every statement prepared
// once when it opens, for reads and rare writes; uploads go to writer threads that commit the
// uploads waiting at the same time in one transaction (group commit), each with a connection
// of its own and synchronous_commit on, and answer each upload only after its commit. One
// commit per upload made the server wait for one WAL flush per upload: 825 uploads a second
// with PostgreSQL's default durability on the development machine. Two writers let one batch
// wait for its flush while the next one runs. Several server instances may share the
// database; migrations take an advisory lock so that instances starting together apply them
// once.

#include "store.hpp"

#include "batch_queue.hpp"
#include "metrics.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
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
    USE_SESSIONS,
    CURRENT_SAVE,
    LOCK_ACCOUNTS,
    INSERT_HISTORY,
    UPDATE_CURRENT,
    FORCE_CURRENT,
    TRIM_HISTORY,
    SAVE_HISTORY_OF,
    SESSIONS_OF,
    BACKDATE_SESSIONS,
    QUERY_COUNT
};

struct QueryText {
    const char* name;
    const char* sql;
};

// The batched statements take arrays (one element per upload), so a batch costs the same few
// round trips whatever its size.
constexpr QueryText QUERIES[QUERY_COUNT] = {
    {"create_account",
     "INSERT INTO accounts (pseudo, pseudo_key, password_hash, created_at) VALUES ($1, $2, $3, $4) "
     "ON CONFLICT (pseudo_key) DO NOTHING RETURNING id"},
    {"find_account", "SELECT id, password_hash FROM accounts WHERE pseudo_key = $1"},
    {"set_password_hash", "UPDATE accounts SET password_hash = $2 WHERE id = $1"},
    {"purge_sessions", "DELETE FROM sessions WHERE account_id = $1 AND last_used < $2"},
    {"insert_session",
     "INSERT INTO sessions (token_digest, account_id, created_at, last_used) VALUES ($1, $2, $3, $3)"},
    // One round trip: the row comes back only when the session is alive, and its last use
    // moves forward by whole minutes (writing on every request would buy nothing).
    {"use_session",
     "UPDATE sessions SET last_used = CASE WHEN $2::bigint - last_used >= 60 THEN $2::bigint "
     "ELSE last_used END WHERE token_digest = $1 AND $2::bigint - last_used <= $3::bigint "
     "RETURNING account_id"},
    // The same for a batch: (position in the batch, account) of every live session, the
    // sessions due for their minute's touch touched on the way.
    {"use_sessions",
     "WITH u AS (SELECT * FROM unnest($1::text[], $2::bigint[]) WITH ORDINALITY AS u(digest, now, ord)), "
     "touched AS (UPDATE sessions s SET last_used = u.now FROM u WHERE s.token_digest = u.digest "
     "AND u.now - s.last_used >= 60 AND u.now - s.last_used <= $3::bigint) "
     "SELECT u.ord, s.account_id FROM u JOIN sessions s ON s.token_digest = u.digest "
     "WHERE u.now - s.last_used <= $3::bigint"},
    {"current_save", "SELECT save_text FROM accounts WHERE id = $1"},
    // Every write of an account's saves takes its row first, in the order of ids, so that
    // writers of the same account (other threads, other instances) take turns: the trim
    // then sees every row committed before it, and locks taken in one order cannot deadlock.
    {"lock_accounts", "SELECT id FROM accounts WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE"},
    {"insert_history",
     "INSERT INTO save_history (account_id, save_text, maj, received_at) "
     "SELECT * FROM unnest($1::bigint[], $2::text[], $3::float8[], $4::bigint[])"},
    {"update_current",
     "UPDATE accounts a SET save_text = u.text, save_maj = u.maj "
     "FROM unnest($1::bigint[], $2::text[], $3::float8[]) AS u(id, text, maj) "
     "WHERE a.id = u.id AND (a.save_maj IS NULL OR a.save_maj <= u.maj)"},
    {"force_current", "UPDATE accounts SET save_text = $2, save_maj = $3 WHERE id = $1"},
    // The retention of store.hpp: every row neither among the last $2, nor the newest of its
    // hour within $4 seconds, nor the newest of its day within $5 seconds.
    {"trim_history",
     "DELETE FROM save_history WHERE id IN (SELECT id FROM (SELECT id, received_at, "
     "row_number() OVER (PARTITION BY account_id ORDER BY id DESC) AS recent, "
     "row_number() OVER (PARTITION BY account_id, received_at / 3600 ORDER BY id DESC) AS in_hour, "
     "row_number() OVER (PARTITION BY account_id, received_at / 86400 ORDER BY id DESC) AS in_day "
     "FROM save_history WHERE account_id = ANY($1::bigint[])) h WHERE recent > $2 "
     "AND NOT (in_hour = 1 AND received_at > $3::bigint - $4::bigint) "
     "AND NOT (in_day = 1 AND received_at > $3::bigint - $5::bigint))"},
    {"save_history_of", "SELECT id, save_text, maj, received_at FROM save_history WHERE account_id = $1 ORDER BY id"},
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

// PostgreSQL array literals, sent as text parameters like every other value.
template <class Number>
std::string array_literal(const std::vector<Number>& values) {
    std::string out = "{";
    for (const auto value : values) {
        out += number_text(value);
        out += ',';
    }
    if (out.size() > 1) {
        out.pop_back();
    }
    return out + "}";
}

// Every element quoted, with its quotes and backslashes escaped: a save text may hold
// anything but NUL, which the API refuses.
std::string array_literal(const std::vector<std::string>& values) {
    std::string out = "{";
    for (const auto& value : values) {
        out += '"';
        for (const char c : value) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += "\",";
    }
    if (out.size() > 1) {
        out.pop_back();
    }
    return out + "}";
}

// A failure of a statement, with its SQLSTATE: deadlocks and serialization failures are worth
// running again.
struct PgError : StoreError {
    PgError(const std::string& message, std::string code) : StoreError(message), sqlstate(std::move(code)) {}
    bool transient() const { return sqlstate == "40P01" || sqlstate == "40001"; }
    std::string sqlstate;
};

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
    std::int64_t integer(int row, int column) const {
        return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
    }
    double real(int row, int column) const { return std::strtod(PQgetvalue(result_, row, column), nullptr); }

  private:
    PGresult* result_;
};

class PgConnection {
  public:
    explicit PgConnection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            throw StoreError("postgresql: cannot connect: " + message);
        }
    }
    ~PgConnection() { PQfinish(conn_); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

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
        return check(PQexecPrepared(conn_, QUERIES[query].name, static_cast<int>(sizeof...(Values)), pointers, nullptr,
                                    nullptr, 0));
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
            const char* code = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
            throw PgError(std::string("postgresql: ") + (raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_)),
                          code ? code : "");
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
        auto first = std::make_unique<PgConnection>(conninfo_);
        migrate(*first);
        first->prepare_all();
        idle_.push_back(std::move(first));
        created_ = 1;
        std::vector<std::unique_ptr<PgConnection>> writer_connections;
        for (std::size_t i = 0; i < WRITERS; ++i) {
            writer_connections.push_back(writer_connection());
        }
        for (auto& c : writer_connections) {
            writers_.emplace_back([this, c = std::move(c)]() mutable { write_loop(std::move(c)); });
        }
    }

    ~PostgresStore() override {
        queue_.close();
        for (auto& writer : writers_) {
            writer.join();
        }
    }

    bool queues_writes() const override { return true; }

    bool upload_save(SaveUpload upload, UploadDone done) override {
        return queue_.push({std::move(upload), std::move(done)}, UPLOAD_QUEUE_LIMIT);
    }

    std::optional<std::int64_t> create_account(const std::string& pseudo, const std::string& pseudo_key,
                                               const std::string& password_hash, std::int64_t now) override {
        return with_connection([&](PgConnection& c) -> std::optional<std::int64_t> {
            const auto result = c.run(CREATE_ACCOUNT, pseudo, pseudo_key, password_hash, now);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return result.integer(0, 0);
        });
    }

    std::optional<AccountRecord> find_account(const std::string& pseudo_key) override {
        return with_connection([&](PgConnection& c) -> std::optional<AccountRecord> {
            const auto result = c.run(FIND_ACCOUNT, pseudo_key);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return AccountRecord{result.integer(0, 0), result.text(0, 1)};
        });
    }

    void set_password_hash(std::int64_t account, const std::string& password_hash) override {
        with_connection([&](PgConnection& c) { c.run(SET_PASSWORD_HASH, account, password_hash); });
    }

    void open_session(std::int64_t account, const std::string& digest, std::int64_t now,
                      std::int64_t max_idle) override {
        with_connection([&](PgConnection& c) {
            c.exec("BEGIN");
            c.run(PURGE_SESSIONS, account, now - max_idle);
            c.run(INSERT_SESSION, digest, account, now);
            c.exec("COMMIT");
        });
    }

    std::optional<std::int64_t> use_session(const std::string& digest, std::int64_t now,
                                            std::int64_t max_idle) override {
        return with_connection([&](PgConnection& c) -> std::optional<std::int64_t> {
            const auto result = c.run(USE_SESSION, digest, now, max_idle);
            if (result.rows() == 0) {
                return std::nullopt;
            }
            return result.integer(0, 0);
        });
    }

    std::string current_save(std::int64_t account) override {
        return with_connection([&](PgConnection& c) {
            const auto result = c.run(CURRENT_SAVE, account);
            if (result.rows() == 0) {
                throw StoreError("postgresql: account vanished");
            }
            return result.text(0, 0);
        });
    }

    void store_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        with_connection([&](PgConnection& c) {
            c.exec("BEGIN");
            write_saves(c, {{account, &text, maj, now}});
            c.exec("COMMIT");
        });
    }

    void force_current_save(std::int64_t account, const std::string& text, double maj, std::int64_t now) override {
        with_connection([&](PgConnection& c) {
            c.exec("BEGIN");
            write_saves(c, {{account, &text, maj, now}});
            c.run(FORCE_CURRENT, account, text, maj);
            c.exec("COMMIT");
        });
    }

    std::vector<SavedText> save_history(std::int64_t account) override {
        return with_connection([&](PgConnection& c) {
            const auto result = c.run(SAVE_HISTORY_OF, account);
            std::vector<SavedText> out;
            for (int row = 0; row < result.rows(); ++row) {
                out.push_back(
                    {result.integer(row, 0), result.text(row, 1), result.real(row, 2), result.integer(row, 3)});
            }
            return out;
        });
    }

    std::vector<std::string> session_digests(std::int64_t account) override {
        return with_connection([&](PgConnection& c) {
            const auto result = c.run(SESSIONS_OF, account);
            std::vector<std::string> out;
            for (int row = 0; row < result.rows(); ++row) {
                out.push_back(result.text(row, 0));
            }
            return out;
        });
    }

    void backdate_sessions(std::int64_t account, std::int64_t seconds) override {
        with_connection([&](PgConnection& c) { c.run(BACKDATE_SESSIONS, account, seconds); });
    }

  private:
    struct QueuedUpload {
        SaveUpload upload;
        UploadDone done;
    };

    // A save to write for a known account; the text stays where the caller keeps it.
    struct Pending {
        std::int64_t account;
        const std::string* text;
        double maj;
        std::int64_t now;
    };

    // Uploads waiting past this many are refused (the caller answers 503).
    static constexpr std::size_t UPLOAD_QUEUE_LIMIT = 4096;
    // Bounds one transaction, so the first uploads of a long queue are not kept waiting.
    static constexpr std::size_t BATCH_LIMIT = 256;
    static constexpr std::size_t WRITERS = 2;

    // Inside a transaction: history rows, current saves and the trim, for saves of accounts
    // that exist.
    static void write_saves(PgConnection& c, const std::vector<Pending>& saves) {
        std::vector<std::int64_t> accounts;
        std::vector<std::string> texts;
        std::vector<double> majs;
        std::vector<std::int64_t> nows;
        // Per account, the upload that ends current if any does: the greatest `maj`, the
        // later one among equals, as one upload after the other would leave it.
        std::map<std::int64_t, std::size_t> newest;
        for (std::size_t i = 0; i < saves.size(); ++i) {
            const auto& save = saves[i];
            accounts.push_back(save.account);
            texts.push_back(*save.text);
            majs.push_back(save.maj);
            nows.push_back(save.now);
            auto [found, inserted] = newest.try_emplace(save.account, i);
            if (!inserted && !(save.maj < saves[found->second].maj)) {
                found->second = i;
            }
        }
        std::vector<std::int64_t> distinct;
        std::vector<std::string> current_texts;
        std::vector<double> current_majs;
        for (const auto& [account, index] : newest) {
            distinct.push_back(account);
            current_texts.push_back(*saves[index].text);
            current_majs.push_back(saves[index].maj);
        }
        const auto ids = array_literal(distinct);
        c.run(LOCK_ACCOUNTS, ids);
        c.run(INSERT_HISTORY, array_literal(accounts), array_literal(texts), array_literal(majs), array_literal(nows));
        c.run(UPDATE_CURRENT, ids, array_literal(current_texts), array_literal(current_majs));
        c.run(TRIM_HISTORY, ids, static_cast<std::int64_t>(SAVE_HISTORY), *std::max_element(nows.begin(), nows.end()),
              HOURLY_HISTORY_SECONDS, DAILY_HISTORY_SECONDS);
    }

    // One transaction for the whole batch; the account of each upload, nothing for an
    // unknown or expired session.
    static std::vector<std::optional<std::int64_t>> run_batch(PgConnection& c, const std::vector<QueuedUpload>& batch) {
        std::vector<std::string> digests;
        std::vector<std::int64_t> nows;
        for (const auto& queued : batch) {
            digests.push_back(queued.upload.digest);
            nows.push_back(queued.upload.now);
        }
        std::vector<std::optional<std::int64_t>> accounts(batch.size());
        c.exec("BEGIN");
        // Every upload of a server has the same session lifetime.
        const auto live =
            c.run(USE_SESSIONS, array_literal(digests), array_literal(nows), batch.front().upload.max_idle);
        for (int row = 0; row < live.rows(); ++row) {
            const auto position = static_cast<std::size_t>(live.integer(row, 0) - 1);
            if (position < accounts.size()) {
                accounts[position] = live.integer(row, 1);
            }
        }
        std::vector<Pending> saves;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (accounts[i]) {
                const auto& upload = batch[i].upload;
                saves.push_back({*accounts[i], &upload.text, upload.maj, upload.now});
            }
        }
        if (!saves.empty()) {
            write_saves(c, saves);
        }
        c.exec("COMMIT");
        return accounts;
    }

    // Runs the batch, again after a deadlock or a serialization failure, and one upload at a
    // time when it still fails, so that a failing upload takes no other one down with it.
    static void write_batch(PgConnection& c, std::vector<QueuedUpload>& batch) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                const auto accounts = run_batch(c, batch);
                for (std::size_t i = 0; i < batch.size(); ++i) {
                    batch[i].done(accounts[i], nullptr);
                }
                return;
            } catch (const PgError& error) {
                rollback(c);
                if (!error.transient()) {
                    break;
                }
            } catch (...) {
                rollback(c);
                break;
            }
        }
        for (auto& queued : batch) {
            std::vector<QueuedUpload> alone;
            alone.push_back(std::move(queued));
            try {
                const auto accounts = run_batch(c, alone);
                alone.front().done(accounts.front(), nullptr);
            } catch (...) {
                rollback(c);
                alone.front().done(std::nullopt, std::current_exception());
            }
        }
    }

    std::unique_ptr<PgConnection> writer_connection() const {
        auto c = std::make_unique<PgConnection>(conninfo_);
        c->prepare_all();
        // The cluster's own setting may be off (the test cluster's is); an upload is answered
        // as stored only once its commit is flushed.
        c->exec("SET synchronous_commit TO on");
        return c;
    }

    static void rollback(PgConnection& c) {
        try {
            if (c.in_transaction()) {
                c.exec("ROLLBACK");
            }
        } catch (const StoreError&) {
        }
    }

    void write_loop(std::unique_ptr<PgConnection> c) {
        std::vector<QueuedUpload> batch;
        while (queue_.take(batch, BATCH_LIMIT)) {
            metrics().record_batch(batch.size());
            if (!c || !c->healthy()) {
                // The database went away: a fresh connection, or every upload of the batch fails.
                try {
                    c.reset();
                    c = writer_connection();
                } catch (...) {
                    c.reset();
                    for (auto& queued : batch) {
                        queued.done(std::nullopt, std::current_exception());
                    }
                    batch.clear();
                    continue;
                }
            }
            write_batch(*c, batch);
            batch.clear();
        }
    }

    void migrate(PgConnection& c) {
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
            const std::string mark = "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(version) + ")";
            c.exec(mark.c_str());
        }
        c.exec("COMMIT");
    }

    std::unique_ptr<PgConnection> acquire() {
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
            auto c = std::make_unique<PgConnection>(conninfo_);
            c->prepare_all();
            return c;
        } catch (...) {
            lock.lock();
            --created_;
            returned_.notify_one();
            throw;
        }
    }

    void release(std::unique_ptr<PgConnection> c) {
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
    std::vector<std::unique_ptr<PgConnection>> idle_;
    std::size_t created_ = 0;

    BatchQueue<QueuedUpload> queue_;
    // Last: they run until the destructor has joined them, and use everything above.
    std::vector<std::thread> writers_;
};

}  // namespace

std::unique_ptr<Store> open_postgres_store(const std::string& conninfo, std::size_t connections) {
    return std::make_unique<PostgresStore>(conninfo, connections);
}

}  // namespace ferrowyn::server
