/*
 * Calls write() until the whole buffer is gone. Interrupted calls are retried, and a full
 * non-blocking descriptor is waited on with poll.
 */
#include "base/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowyn {

int write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Waits with no timeout until the descriptor can take data again, then retries the
                // write.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            }
            return errno;
        }
        // A short write moves past the bytes taken and writes the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace ferrowyn
