// Writing a whole buffer to a POSIX file descriptor (the terminal, a save being written).
#pragma once

#include <cstddef>

namespace ferrowyn {

// Writes every byte, through interruptions, short writes and a non-blocking descriptor.
// Returns 0, or the errno of the write that failed. Async-signal-safe.
int write_all(int fd, const char* data, std::size_t size) noexcept;

}  // namespace ferrowyn
