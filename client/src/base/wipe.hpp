// Overwriting secrets (passwords, request bodies that carried one) in a way the compiler may
// not drop as a dead store.
#pragma once

#include <cstddef>
#include <string>

namespace ferrowyn {

void wipe_bytes(void* data, std::size_t size) noexcept;

// Overwrites a secret before its memory is given back, and empties it.
inline void wipe(std::string& secret) noexcept {
    wipe_bytes(secret.data(), secret.size());
    secret.clear();
}

}  // namespace ferrowyn
