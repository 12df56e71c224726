/*
 * Wraps libsodium for accounts and sessions. Passwords are stored as crypto_pwhash strings that
 * carry their own parameters and salt, so verification and `needs_rehash` read those back from the
 * stored text. A session token is 32 random bytes in unpadded URL-safe base64. Its digest, a
 * 32-byte crypto_generichash in lowercase hex, is what gets stored. `init_crypto` must succeed
 * before any other call.
 */
#include "auth.hpp"

#include <sodium.h>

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
    // A stored hash must fit, with its terminator, in crypto_pwhash_STRBYTES; a longer value is
    // refused here and counts as needing a rehash below.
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
    // The encoded length includes the terminator; 32 bytes give 43 characters.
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
    // 32 bytes become 64 hex characters plus the terminator.
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

}  // namespace ferrowyn::server
