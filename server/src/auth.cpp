#include "auth.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace ferrowyn::server {

HashCost HashCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

HashCost HashCost::cheapest() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

bool init_crypto() {
    return sodium_init() >= 0;
}

std::optional<std::string> hash_password(std::string_view password, const HashCost& cost) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), cost.opslimit, cost.memlimit) != 0) {
        return std::nullopt;
    }
    return std::string(out);
}

bool verify_password(const std::string& stored_hash, std::string_view password) {
    if (stored_hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    return crypto_pwhash_str_verify(stored_hash.c_str(), password.data(), password.size()) == 0;
}

bool needs_rehash(const std::string& stored_hash, const HashCost& cost) {
    if (stored_hash.size() >= crypto_pwhash_STRBYTES) {
        return true;
    }
    return crypto_pwhash_str_needs_rehash(stored_hash.c_str(), cost.opslimit, cost.memlimit) != 0;
}

std::string new_token() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(raw, sizeof raw);
    return text;
}

std::string token_digest(std::string_view token) {
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                       nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

double LoginThrottle::wait_in(std::unordered_map<std::string, Entry>& map, const std::string& key, double now) {
    const auto found = map.find(key);
    if (found == map.end() || found->second.blocked_until <= now) {
        return 0;
    }
    return found->second.blocked_until - now;
}

std::int64_t LoginThrottle::wait_seconds(const std::string& pseudo_key, const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    const double wait = std::max(wait_in(by_pseudo_, pseudo_key, now), wait_in(by_address_, address, now));
    return static_cast<std::int64_t>(std::ceil(wait));
}

void LoginThrottle::fail(std::unordered_map<std::string, Entry>& map, const std::string& key, int burst, double now) {
    // Bound the memory an attacker can make us spend on keys.
    if (map.size() > 100000) {
        prune(map, now);
    }
    Entry& entry = map[key];
    if (entry.failures > 0 && now - entry.last_failure > limits_.forget_after) {
        entry = Entry{};
    }
    ++entry.failures;
    entry.last_failure = now;
    if (entry.failures >= burst) {
        const int doublings = std::min(entry.failures - burst, 30);
        const double delay = std::min(limits_.base_delay * std::ldexp(1.0, doublings), limits_.max_delay);
        entry.blocked_until = now + delay;
    }
}

void LoginThrottle::record_failure(const std::string& pseudo_key, const std::string& address, double now) {
    std::lock_guard lock(mutex_);
    fail(by_pseudo_, pseudo_key, limits_.pseudo_burst, now);
    fail(by_address_, address, limits_.address_burst, now);
}

void LoginThrottle::record_success(const std::string& pseudo_key, const std::string& address) {
    std::lock_guard lock(mutex_);
    by_pseudo_.erase(pseudo_key);
    by_address_.erase(address);
}

void LoginThrottle::prune(std::unordered_map<std::string, Entry>& map, double now) {
    std::erase_if(map, [&](const auto& item) {
        return item.second.blocked_until <= now && now - item.second.last_failure > 60.0;
    });
}

} // namespace ferrowyn::server
