// Overwriting secrets (passwords, request bodies that carried one) in a way the compiler may
// not drop as a dead store.
#pragma once

#include <cstddef>

namespace ferrowyn {

void wipe_bytes(void* data, std::size_t size) noexcept;

}  // namespace ferrowyn
