// Any signature file and public key text are parsed and checked without a crash, and never
// verify against a file they were not made for.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reseau/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\f');
    const auto signature = ferrowyn::parse_minisig(text.substr(0, split));
    const auto key =
        ferrowyn::parse_minisign_public_key(split == std::string_view::npos ? text : text.substr(split + 1));
    if (signature && key) {
        ferrowyn::FileDigest digest;
        digest.update(data, size);
        if (ferrowyn::verify_minisig(*key, *signature, digest.finish())) __builtin_trap();
    }
    return 0;
}
