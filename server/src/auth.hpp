#pragma once
// Passwords, session tokens and log-in throttling.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ferrowyn::server {

// argon2id cost. The default is libsodium's interactive limits; `cheapest()` exists only so
// test runs do not spend ~100 ms per hash, and is still argon2id.
struct HashCost {
    unsigned long long opslimit;
    std::size_t memlimit;
    static HashCost interactive();
    static HashCost cheapest();
};

// Calls sodium_init once; false when libsodium cannot start.
bool init_crypto();

// The argon2id string of the password, or nothing when memory runs out.
std::optional<std::string> hash_password(std::string_view password, const HashCost& cost);
bool verify_password(const std::string& stored_hash, std::string_view password);
// True when the stored hash was made with other parameters than `cost`.
bool needs_rehash(const std::string& stored_hash, const HashCost& cost);

// A fresh session token: 32 random bytes, base64url without padding (43 characters).
std::string new_token();
// What the store keeps instead of the token: BLAKE2b-256 of it, in lower-case hex.
std::string token_digest(std::string_view token);

// Per pseudo and per client address: a few free failures, then an exponentially growing
// wait. The key of a pseudo is its lower-case form whether or not an account has it, so the
// answers never tell which pseudos exist. Time is given in seconds of a monotonic clock.
class LoginThrottle {
public:
    struct Limits {
        int pseudo_burst = 5;
        int address_burst = 30;
        double base_delay = 2.0;
        double max_delay = 15.0 * 60.0;
        // A key whose last failure is this old starts afresh.
        double forget_after = 24.0 * 3600.0;
    };
    LoginThrottle() : LoginThrottle(Limits{}) {}
    explicit LoginThrottle(Limits limits) : limits_(limits) {}

    // Whole seconds to wait before the next attempt may be checked; 0 means go ahead.
    std::int64_t wait_seconds(const std::string& pseudo_key, const std::string& address, double now);
    void record_failure(const std::string& pseudo_key, const std::string& address, double now);
    void record_success(const std::string& pseudo_key, const std::string& address);

private:
    struct Entry {
        int failures = 0;
        double last_failure = 0;
        double blocked_until = 0;
    };
    void fail(std::unordered_map<std::string, Entry>& map, const std::string& key, int burst, double now);
    double wait_in(std::unordered_map<std::string, Entry>& map, const std::string& key, double now);
    void prune(std::unordered_map<std::string, Entry>& map, double now);

    Limits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> by_pseudo_;
    std::unordered_map<std::string, Entry> by_address_;
};

} // namespace ferrowyn::server
