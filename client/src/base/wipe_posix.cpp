/*
 * Clears secret bytes with explicit_bzero, which the compiler keeps as a real store. A size of
 * zero does nothing.
 */
#include "base/wipe.hpp"

#include <string.h>

namespace ferrowyn {

void wipe_bytes(void* data, std::size_t size) noexcept {
    if (size != 0) explicit_bzero(data, size);
}

}  // namespace ferrowyn
