#pragma once
// Passwords and session tokens.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace ferrowyn::server
