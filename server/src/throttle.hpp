#pragma once
// Guessing and registration limits. One interface, kept in this instance's memory or in a
// store that every instance of a fleet shares, so the counts and the answers are the same
// whichever instance a client reaches.
//
// Log-in guesses are counted per (address, pseudo) and per address. A pseudo is never locked
// for everyone: guesses on it from many distinct addresses only shrink the free guesses each
// of those addresses gets, so its owner, who has not failed from where they are, still goes
// through. A success forgets the failures of its own (address, pseudo) pair and nothing else:
// logging in to one's own account does not buy guesses on others.
//
// Registrations are limited per address and in total, before any password is hashed.
//
// Times are wall-clock seconds: the instances of a fleet compare them with one another.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ferrowyn::server {

struct ThrottleLimits {
    // Failures of one (address, pseudo) pair before delays begin.
    int pair_burst = 5;
    // Failures of one address, over every pseudo, before delays begin.
    int address_burst = 30;
    // Distinct addresses failing on one pseudo past which the pseudo counts as attacked ...
    int attacked_after_addresses = 20;
    // ... and each pair on it gets only this many failures before its delays.
    int attacked_pair_burst = 1;
    double base_delay = 2.0;
    double max_delay = 15.0 * 60.0;
    // A count whose last failure is this old starts afresh.
    double forget_after = 24.0 * 3600.0;

    // Registrations: per address and hour, and in total per minute.
    int registrations_per_address_hour = 10;
    int registrations_per_minute = 60;

    // Bound of the memory kept for counts (in-memory throttle).
    std::size_t memory_bytes = 64u << 20;
};

// What a refusal is about; the API turns it into its French text.
enum class ThrottleScope { none, login, registration_address, registration_total };

struct ThrottleWait {
    std::int64_t seconds = 0;
    ThrottleScope scope = ThrottleScope::none;
    explicit operator bool() const { return seconds > 0; }
};

class Throttle {
  public:
    virtual ~Throttle() = default;

    // Whether this log-in attempt may be checked now; a wait otherwise. `pseudo_key` must be
    // the key of a valid pseudo (bounded in size): impossible pseudos never reach here.
    virtual ThrottleWait login_wait(const std::string& pseudo_key, const std::string& address, double now) = 0;
    virtual void login_failed(const std::string& pseudo_key, const std::string& address, double now) = 0;
    virtual void login_succeeded(const std::string& pseudo_key, const std::string& address, double now) = 0;

    // Takes one registration from the address's and the server's allowance; a wait, and
    // nothing taken, when either is spent.
    virtual ThrottleWait take_registration(const std::string& address, double now) = 0;

    // True when the calls wait on a database: they must then run off the I/O threads.
    virtual bool blocks() const { return false; }
};

// Delay after `failures` failures with a free `burst`: none before the burst, then
// base, 2 base, 4 base ... up to `max_delay`.
double failure_delay(int failures, int burst, const ThrottleLimits& limits);

// The count a pair may fail before its delays, given how many distinct addresses failed on
// its pseudo.
int pair_burst(int pseudo_addresses, const ThrottleLimits& limits);

// This instance's memory; bounded by `memory_bytes`, the oldest counts going first.
class MemoryThrottle final : public Throttle {
  public:
    explicit MemoryThrottle(ThrottleLimits limits = {}) : limits_(limits) {}

    ThrottleWait login_wait(const std::string& pseudo_key, const std::string& address, double now) override;
    void login_failed(const std::string& pseudo_key, const std::string& address, double now) override;
    void login_succeeded(const std::string& pseudo_key, const std::string& address, double now) override;
    ThrottleWait take_registration(const std::string& address, double now) override;

    // Bytes counted for the keys held now (for tests).
    std::size_t bytes_used() const;

  private:
    struct Failures {
        int failures = 0;
        double last = 0;
        double blocked_until = 0;
    };
    struct Bucket {
        double tokens = 0;
        double last = 0;
    };
    template <class Value>
    using Map = std::unordered_map<std::string, Value>;

    void fail(Map<Failures>& map, const std::string& key, int burst, double now);
    bool take(Bucket& bucket, bool fresh, double capacity, double per_second, double now, double& wait);
    void charge(std::size_t key_bytes);
    void make_room(double now);

    ThrottleLimits limits_;
    mutable std::mutex mutex_;
    Map<Failures> pairs_;
    Map<Failures> addresses_;
    // Per pseudo: `failures` counts the distinct addresses that failed on it.
    Map<Failures> pseudos_;
    Map<Bucket> registrations_;
    Bucket all_registrations_;
    bool all_registrations_started_ = false;
    std::size_t bytes_ = 0;
};

// The counts kept in the PostgreSQL database at `conninfo`, shared by every instance using it;
// creates its tables when missing. Throws std::runtime_error when the database cannot be used.
std::unique_ptr<Throttle> open_postgres_throttle(const std::string& conninfo, ThrottleLimits limits);

}  // namespace ferrowyn::server
