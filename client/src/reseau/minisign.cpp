/*
 * Checks minisign-signed downloads with libgcrypt. The key file and the .minisig file are split
 * into lines, base64-decoded and cut into fixed-size fields, while FileDigest hashes the download
 * with BLAKE2b-512 as it arrives. verify_minisig checks two Ed25519 signatures with one key: one
 * over the digest, and a global one over that signature followed by the trusted comment. Every
 * libgcrypt use first goes through library_ready; when set-up fails, digests stay all zero and
 * verification returns false.
 */
#include "reseau/minisign.hpp"

#include <gcrypt.h>

#include <cstring>
#include <vector>

namespace ferrowyn {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Standard base64 with its padding, nothing else: no white space, no missing or extra '='.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // Only whole 4-character groups are accepted, so an empty or truncated text is refused before
    // any decoding.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            // Padded positions decode as 6 zero bits, so every group first yields 3 bytes and the
            // padded ones are dropped after the loop: a final group with one '=' gives 3 bytes,
            // the last must be 0 and is removed, leaving 2.
            const bool pad = i + j >= text.size() - padding;
            const int v = pad ? 0 : value(text[i + j]);
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<unsigned char>(group >> 16));
        out.push_back(static_cast<unsigned char>(group >> 8));
        out.push_back(static_cast<unsigned char>(group));
    }
    // The bits under the padding must be zero, as a canonical encoder writes them.
    const std::uint32_t last = static_cast<std::uint32_t>(out[out.size() - 3]) << 16 |
                               static_cast<std::uint32_t>(out[out.size() - 2]) << 8 | out.back();
    if ((padding == 1 && (last & 0xFF) != 0) || (padding == 2 && (last & 0xFFFF) != 0)) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

// libgcrypt must be set up once before any other call; verification needs no secure memory.
bool library_ready() {
    // A function-local static runs the set-up once, even with concurrent first calls; every later
    // call returns the stored outcome, a failed version check included.
    static const bool ready = [] {
        if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    return ready;
}

// Owns one S-expression and releases it when it goes out of scope, so an early return after a
// partial build leaks nothing.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

// Ed25519 (pure EdDSA) over `message` with the 32-byte public key.
bool ed25519_verify(const unsigned char* signature, const unsigned char* message, std::size_t size,
                    const std::array<unsigned char, 32>& key) {
    Sexp public_key;
    Sexp sig;
    Sexp data;
    const int key_length = static_cast<int>(key.size());
    const int size_int = static_cast<int>(size);
    // The 64-byte signature is read as r from its first 32 bytes and s from the next 32; any build
    // failure counts as a failed verification.
    if (gcry_sexp_build(&public_key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        key_length, key.data()) != 0 ||
        gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature, 32, signature + 32) !=
            0 ||
        gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", size_int,
                        message) != 0) {
        return false;
    }
    return gcry_pk_verify(sig.value, data.value, public_key.value) == 0;
}

// Blank lines stay as empty views, so positions keep their meaning; a trailing newline adds no
// empty last line because the loop stops once the text is used up.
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
    // The last non-empty line wins, which skips a key file's comment line; with none, `line` stays
    // empty and decoding refuses it.
    for (std::string_view candidate : lines_of(text)) {
        if (!candidate.empty()) line = candidate;
    }
    auto bytes = decode_base64(line);
    // 42 bytes: a 2-byte algorithm tag that must be "Ed", an 8-byte key id, then the 32-byte key.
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
    // Fields are read by position: comment, signature, trusted comment, global signature; a blank
    // line between them shifts them and fails a check, and later lines are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
    auto signature = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!signature || signature->size() != 2 + 8 + 64 || !global || global->size() != 64) return std::nullopt;
    // The tag "ED" marks the prehashed form, signed over the digest that FileDigest produces.
    if ((*signature)[0] != 'E' || (*signature)[1] != 'D') return std::nullopt;
    MinisignSignature out;
    std::memcpy(out.key_id.data(), signature->data() + 2, 8);
    std::memcpy(out.signature.data(), signature->data() + 10, 64);
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

FileDigest::FileDigest() {
    gcry_md_hd_t handle = nullptr;
    // handle_ is set only when both the library and the hash open succeed; update and finish then
    // do nothing.
    if (library_ready() && gcry_md_open(&handle, GCRY_MD_BLAKE2B_512, 0) == 0) handle_ = handle;
}

FileDigest::~FileDigest() {
    if (handle_ != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void FileDigest::update(const void* data, std::size_t size) {
    if (handle_ != nullptr) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

Blake2b512 FileDigest::finish() {
    // Without the library the digest stays all zeros, which no signature verifies.
    Blake2b512 out{};
    if (handle_ == nullptr) return out;
    const unsigned char* digest = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_BLAKE2B_512);
    if (digest != nullptr) std::memcpy(out.data(), digest, out.size());
    return out;
}

bool verify_minisig(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2b512& digest) {
    if (!library_ready()) return false;
    // Differing key ids are refused before any cryptography.
    if (key.key_id != signature.key_id) return false;
    if (!ed25519_verify(signature.signature.data(), digest.data(), digest.size(), key.key)) return false;
    // The trusted comment is bound to the file's signature by the global signature.
    std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
    // The global signature covers the 64 raw signature bytes followed by the comment bytes, with
    // no separator.
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return ed25519_verify(signature.global_signature.data(), signed_comment.data(), signed_comment.size(), key.key);
}

}  // namespace ferrowyn
