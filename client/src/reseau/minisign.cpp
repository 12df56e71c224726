#include "reseau/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ferrowyn {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    if (text.empty()) return std::nullopt;  // nothing of ours is empty; and libsodium wants a buffer
    std::vector<unsigned char> out(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(trim(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    std::string_view line;
    for (std::string_view candidate : lines_of(text)) {
        if (!candidate.empty()) line = candidate;
    }
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != 2 + 8 + 32 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

std::optional<MinisignSignature> parse_minisig(std::string_view text) {
    const std::vector<std::string_view> lines = lines_of(text);
    constexpr std::string_view kUntrusted = "untrusted comment:";
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    auto signature = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!signature || signature->size() != 2 + 8 + 64 || !global || global->size() != 64) return std::nullopt;
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D') return std::nullopt;
    MinisignSignature out;
    std::memcpy(out.key_id.data(), signature->data() + 2, 8);
    std::memcpy(out.signature.data(), signature->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

FileDigest::FileDigest() {
    static_assert(sizeof(state_) >= sizeof(crypto_generichash_state));
    if (sodium_init() < 0) std::memset(state_, 0, sizeof state_);
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void FileDigest::update(const void* data, std::size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                              static_cast<const unsigned char*>(data), size);
}

Blake2b512 FileDigest::finish() {
    Blake2b512 out{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
    return out;
}

bool verify_minisig(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2b512& digest) {
    if (sodium_init() < 0) return false;
    if (key.key_id != signature.key_id) return false;
    if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
        return false;
    }
    // The trusted comment is bound to the file's signature by the global signature.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                       signed_comment.size(), key.key.data()) == 0;
}

}  // namespace ferrowyn
