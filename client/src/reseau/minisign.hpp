// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 digest of the file, plus
// a global signature over the signature and its trusted comment), with libgcrypt on every
// platform, so Linux and Windows clients check updates with the same code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {

struct MinisignPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

using Blake2b512 = std::array<unsigned char, 64>;

// The base64 line of a public key file (or the whole file: its last non-empty line is used).
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// A ".minisig" file. Only the prehashed algorithm is accepted: it is what minisign writes by
// default, and it lets the file be hashed while it downloads.
std::optional<MinisignSignature> parse_minisig(std::string_view text);

// Incremental BLAKE2b-512, fed with the file's bytes as they arrive.
class FileDigest {
  public:
    FileDigest();
    ~FileDigest();
    FileDigest(const FileDigest&) = delete;
    FileDigest& operator=(const FileDigest&) = delete;

    void update(const void* data, std::size_t size);
    Blake2b512 finish();

  private:
    void* handle_ = nullptr;  // gcry_md_hd_t; none when the library could not start
};

// True when both signatures verify with `key` and the key ids match.
bool verify_minisig(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2b512& digest);

}  // namespace ferrowyn
