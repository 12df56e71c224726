// The throttle kept in PostgreSQL, so every instance of a fleet counts the same guesses and
// registrations: the rules are those of the in-memory throttle (failure_delay, pair_burst,
// token buckets), the counts are rows updated in place by single statements, so instances
// racing on one key add up instead of overwriting each other. Old rows are pruned now and then
// by whichever instance passes by; the table holds only counts younger than `forget_after`.

#include "throttle.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ferrowyn::server {
namespace {

// Implements the throttle over two PostgreSQL tables: throttle_failures holds failure counts and
// block deadlines per (kind, key), and throttle_registrations holds token buckets, one per address
// plus one for all registrations. Each public method borrows a Connection through `with`, runs
// statements prepared once per connection, and hands the connection back only if it is still
// connected and outside a transaction. Log-in checks read the later deadline of the pair and
// address rows, failures raise counts and push deadlines, and registrations refill and spend
// buckets inside one transaction. The constructor creates the tables under a transaction-scoped
// advisory lock before any method runs.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS throttle_failures (
    kind SMALLINT NOT NULL,
    key TEXT NOT NULL,
    failures INTEGER NOT NULL,
    last DOUBLE PRECISION NOT NULL,
    blocked_until DOUBLE PRECISION NOT NULL DEFAULT 0,
    PRIMARY KEY (kind, key)
);
CREATE TABLE IF NOT EXISTS throttle_registrations (
    key TEXT PRIMARY KEY,
    tokens DOUBLE PRECISION NOT NULL,
    last DOUBLE PRECISION NOT NULL
);
)sql";

// Kinds of failure counts.
constexpr const char* PAIR = "0";
// Kinds go to the server as text, and their type is inferred from the SMALLINT kind column. PAIR
// and ADDRESS rows carry the blocks that throttle_wait reads. PSEUDO rows are only counted and
// never blocked; their count sizes the pair's burst.
constexpr const char* ADDRESS = "1";
constexpr const char* PSEUDO = "2";
// The row of the registrations in total (no address is empty).
const std::string ALL_REGISTRATIONS;

// Pairs a prepared-statement name with its SQL; `run` executes statements by name.
struct Statement {
    const char* name;
    const char* sql;
};

// prepare_all prepares each of these on every new connection. Parameters carry no declared types,
// so the SQL casts `$n` wherever a column cannot fix the type, as in `$3::float8 - t.last`.
constexpr Statement STATEMENTS[] = {
    {"throttle_wait",
     "SELECT coalesce(max(blocked_until), 0) FROM throttle_failures "
     "WHERE (kind = 0 AND key = $1) OR (kind = 1 AND key = $2)"},
    // Adds `$5` failures, starting afresh when the last is older than `$4` seconds.
    {"throttle_fail",
     "INSERT INTO throttle_failures AS t (kind, key, failures, last) VALUES ($1, $2, $5, $3) "
     "ON CONFLICT (kind, key) DO UPDATE SET failures = CASE WHEN $3::float8 - t.last > $4::float8 "
     "THEN $5::int ELSE t.failures + $5::int END, last = $3 RETURNING failures"},
    {"throttle_block",
     "UPDATE throttle_failures SET blocked_until = greatest(blocked_until, $3::float8) "
     "WHERE kind = $1 AND key = $2"},
    {"throttle_forget", "DELETE FROM throttle_failures WHERE kind = 0 AND key = $1"},
    // Refills the bucket (capacity $2, $4 a second) and locks its row until the transaction ends.
    {"throttle_bucket",
     "INSERT INTO throttle_registrations AS r (key, tokens, last) VALUES ($1, $2, $3) "
     "ON CONFLICT (key) DO UPDATE SET tokens = least($2::float8, r.tokens + "
     "greatest(0, $3::float8 - r.last) * $4::float8), last = $3 RETURNING tokens"},
    {"throttle_take", "UPDATE throttle_registrations SET tokens = tokens - 1 WHERE key = $1"},
    {"throttle_prune_failures", "DELETE FROM throttle_failures WHERE blocked_until <= $1 AND last < $1 - $2"},
    {"throttle_prune_buckets", "DELETE FROM throttle_registrations WHERE key <> '' AND last < $1 - 3600"},
};

// std::to_chars writes the shortest digits that read back to the same double and ignores the
// locale, so PostgreSQL always gets a '.' decimal point; 1.5 becomes "1.5". 64 bytes hold any such
// form.
std::string text(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Owns one libpq connection, and the destructor closes it; copying is deleted so the handle is
// finished exactly once. Every failing call throws std::runtime_error, and the caller then drops
// the connection.
class Connection {
  public:
    // A failed PQconnectdb still returns a handle that must be finished, so the message is copied
    // out before PQfinish and the throw.
    explicit Connection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string message = PQerrorMessage(conn_);
            PQfinish(conn_);
            throw std::runtime_error("postgresql throttle: cannot connect: " + message);
        }
    }
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Prepared names belong to one session, so each new connection prepares the whole list before
    // its first `run`. A failure here throws out of `with`, and the connection is destroyed
    // without being pooled.
    void prepare_all() {
        for (const auto& statement : STATEMENTS) {
            clear(check(PQprepare(conn_, statement.name, statement.sql, 0, nullptr)));
        }
    }
    void exec(const char* sql) { clear(check(PQexec(conn_, sql))); }

    // The first column of the first row as a number (0 without rows).
    double run(const char* name, const std::vector<std::string>& values) {
        // Parameters go as NUL-terminated text with no lengths or formats, as pointers into
        // `values`, which outlives the call.
        std::vector<const char*> pointers;
        for (const auto& value : values) {
            pointers.push_back(value.c_str());
        }
        PGresult* result =
            check(PQexecPrepared(conn_, name, static_cast<int>(pointers.size()), pointers.data(), nullptr, nullptr, 0));
        // UPDATE and DELETE without RETURNING give no rows and so 0. throttle_fail and
        // throttle_bucket return the new count or token level, and throttle_wait always returns
        // one row through coalesce.
        const double value = PQntuples(result) > 0 ? std::strtod(PQgetvalue(result, 0, 0), nullptr) : 0;
        PQclear(result);
        return value;
    }
    bool healthy() const { return PQstatus(conn_) == CONNECTION_OK; }
    // Any status other than idle, including an open or failed transaction block, keeps the
    // connection out of the pool.
    bool in_transaction() const { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  private:
    static void clear(PGresult* result) { PQclear(result); }
    // A null result reports a fatal status, so it throws too, with its text taken from the
    // connection.
    PGresult* check(PGresult* result) {
        const auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(conn_);
            PQclear(result);
            throw std::runtime_error("postgresql throttle: " + message);
        }
        return result;
    }
    PGconn* conn_;
};

// Keeps prepared connections in `idle_` between calls and opens another whenever none is free, so
// concurrent calls each work on a connection of their own.
class PostgresThrottle final : public Throttle {
    // (Defined first: the members below deduce its type.)
    // Runs `work` on a pooled connection; a connection left broken or inside a transaction by
    // a failure is dropped.
    template <class Work>
    auto with(Work&& work) {
        // The lock covers only the pool vector. Connecting and the database work run unlocked, so
        // a slow call never holds up other threads.
        std::unique_ptr<Connection> c;
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                c = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        // With the pool empty, a fresh connection is opened and prepared; a connect or prepare
        // failure propagates to the caller.
        if (!c) {
            c = std::make_unique<Connection>(conninfo_);
            c->prepare_all();
        }
        // If `work` throws, unwinding destroys `c`, which closes the session and lets PostgreSQL
        // roll back any open transaction, so a half-done transaction never returns to the pool.
        auto result = work(*c);
        // A connection that broke, or that still has a transaction open because its COMMIT was
        // never reached, is dropped here instead of reused.
        if (c->healthy() && !c->in_transaction()) {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(c));
        }
        return result;
    }

  public:
    // Uses a separate, unpooled connection that closes when the constructor returns. A connection
    // or SQL failure throws, so no throttle is built without its tables.
    PostgresThrottle(std::string conninfo, ThrottleLimits limits) : conninfo_(std::move(conninfo)), limits_(limits) {
        Connection first(conninfo_);
        first.exec("BEGIN");
        // Instances starting together create the tables once.
        first.exec("SELECT pg_advisory_xact_lock(7358120432)");
        // The advisory lock is transaction-scoped, so the COMMIT below releases it once the tables
        // exist.
        first.exec(SCHEMA);
        first.exec("COMMIT");
    }

    bool blocks() const override { return true; }

    // Takes the later `blocked_until` of the pair row and the address row (0 when neither exists)
    // and turns what remains after `now` into whole seconds. Blocked until 100.2 at now 97 gives 4
    // s with the login scope.
    ThrottleWait login_wait(const std::string& pseudo_key, const std::string& address, double now) override {
        const double until = with([&](Connection& c) {
            return c.run("throttle_wait", {pair(pseudo_key, address), address});
        });
        const auto seconds = whole_seconds(until - now);
        return {seconds, seconds > 0 ? ThrottleScope::login : ThrottleScope::none};
    }

    void login_failed(const std::string& pseudo_key, const std::string& address, double now) override {
        with([&](Connection& c) {
            // `calls_` counts failures on this instance across threads, so every 1000th failure
            // also deletes failure rows that are unblocked and idle past `forget_after`, and
            // address buckets idle for an hour. An hourly bucket refills from empty to capacity in
            // 3600 s, so deleting it changes no later answer. The total row has the empty key and
            // is kept.
            if (++calls_ % 1000 == 0) {
                c.run("throttle_prune_failures", {text(now), text(limits_.forget_after)});
                c.run("throttle_prune_buckets", {text(now)});
            }
            const std::string pair_key = pair(pseudo_key, address);
            // The pair count restarts at 1 when its last failure is older than `forget_after`, so
            // a result of 1 marks a new address for this pseudo and adds one to the PSEUDO count.
            // Later failures add 0, which still refreshes that row's `last`; three addresses
            // failing twice each leave the PSEUDO count at 3.
            const int pair_failures = fail(c, PAIR, pair_key, now, 1);
            const int addresses = fail(c, PSEUDO, pseudo_key, now, pair_failures == 1 ? 1 : 0);
            // pair_burst receives the number of addresses that failed on this pseudo, so guesses
            // spread over many addresses change the pair's burst. failure_delay then turns the
            // pair's count into a delay.
            block(c, PAIR, pair_key, now, failure_delay(pair_failures, pair_burst(addresses, limits_), limits_));
            const int address_failures = fail(c, ADDRESS, address, now, 1);
            block(c, ADDRESS, address, now, failure_delay(address_failures, limits_.address_burst, limits_));
            // `with` needs a value to return, so the lambda returns a dummy 0.
            return 0;
        });
    }

    // Deletes only the pair row: the address and pseudo counts, and any address block, remain
    // until they age out.
    void login_succeeded(const std::string& pseudo_key, const std::string& address, double) override {
        with([&](Connection& c) { return c.run("throttle_forget", {pair(pseudo_key, address)}); });
    }

    ThrottleWait take_registration(const std::string& address, double now) override {
        const int per_address = limits_.registrations_per_address_hour;
        const int in_total = limits_.registrations_per_minute;
        // One transaction keeps both bucket rows locked from refill to take. Another instance
        // touching the same row waits at its upsert until this COMMIT.
        return with([&](Connection& c) -> ThrottleWait {
            c.exec("BEGIN");
            // Always the address's row first, then the total's: no two instances wait on each other.
            if (per_address > 0) {
                const double rate = per_address / 3600.0;
                // The upsert inserts a full bucket for a new address, or adds `rate` per elapsed
                // second up to capacity. At 5 an hour that is 1/720 token a second, so at 0.5
                // tokens the wait is 0.5 × 720 = 360 s.
                const double tokens = c.run("throttle_bucket", {address, text(per_address), text(now), text(rate)});
                if (tokens < 1) {
                    // COMMIT on refusal keeps the refill and releases the row lock; no token is
                    // taken.
                    c.exec("COMMIT");
                    return {whole_seconds((1 - tokens) / rate), ThrottleScope::registration_address};
                }
            }
            if (in_total > 0) {
                const double rate = in_total / 60.0;
                // At 8 a minute a token comes every 7.5 s, so an empty bucket with 0 tokens waits
                // 1 / (8/60) = 7.5 s, rounded up to 8.
                const double tokens =
                    c.run("throttle_bucket", {ALL_REGISTRATIONS, text(in_total), text(now), text(rate)});
                if (tokens < 1) {
                    c.exec("COMMIT");
                    return {whole_seconds((1 - tokens) / rate), ThrottleScope::registration_total};
                }
                // Tokens are taken only after every active bucket showed at least one, the total's
                // first and then the address's, so a refusal by the total costs the address
                // nothing.
                c.run("throttle_take", {ALL_REGISTRATIONS});
            }
            if (per_address > 0) {
                c.run("throttle_take", {address});
            }
            c.exec("COMMIT");
            // Both checks passed, or both limits are 0: a default-constructed ThrottleWait.
            return {};
        });
    }

  private:
    // Rounds a positive wait up to whole seconds, at least 1: 0.2 gives 1 and 7.5 gives 8; zero or
    // negative gives 0.
    static std::int64_t whole_seconds(double wait) {
        return wait <= 0 ? 0 : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
    }
    // Address first, then byte 0x1f, then the pseudo key. The separator keeps address `ab` with
    // key `c` apart from `a` with `bc`, as long as neither part contains 0x1f.
    static std::string pair(const std::string& pseudo_key, const std::string& address) {
        return address + '\x1f' + pseudo_key;
    }

    // Upserts the count: a new row, or one whose last failure is older than `forget_after`
    // seconds, starts at `added`; otherwise `added` is added. Either way `last` becomes `now`, and
    // the new count is returned.
    int fail(Connection& c, const char* kind, const std::string& key, double now, int added) {
        return static_cast<int>(
            c.run("throttle_fail", {kind, key, text(now), text(limits_.forget_after), std::to_string(added)}));
    }
    // A zero delay writes nothing. Otherwise `greatest` keeps the later deadline, so a short delay
    // never shortens a longer block already set.
    void block(Connection& c, const char* kind, const std::string& key, double now, double delay) {
        if (delay > 0) {
            c.run("throttle_block", {kind, key, text(now + delay)});
        }
    }

    std::string conninfo_;
    ThrottleLimits limits_;
    // Guards only `idle_`.
    std::mutex mutex_;
    // Connections ready for reuse, all already prepared; the last one pushed is taken first.
    std::vector<std::unique_ptr<Connection>> idle_;
    // Per-instance count of login_failed calls, used only to pace pruning.
    std::atomic<unsigned> calls_{0};
};

}  // namespace

// Throws std::runtime_error when the database cannot be reached or the tables cannot be created.
std::unique_ptr<Throttle> open_postgres_throttle(const std::string& conninfo, ThrottleLimits limits) {
    return std::make_unique<PostgresThrottle>(conninfo, limits);
}

}  // namespace ferrowyn::server
