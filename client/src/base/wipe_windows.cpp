/*
 * Clears secret bytes with SecureZeroMemory, which the compiler keeps as a real store. A size of
 * zero does nothing.
 */
#include "base/wipe.hpp"

#include <windows.h>

namespace ferrowyn {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (size != 0) SecureZeroMemory(data, size);
}

}  // namespace ferrowyn
