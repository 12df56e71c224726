/*
 * Reads one byte per read call, so nothing past the line end is taken, and retries reads cut short
 * by a signal.
 */
#include <unistd.h>

#include <cerrno>

#include "app/console_input.hpp"

namespace ferrowyn {

std::optional<std::string> read_stdin_line() {
    std::string line;
    while (true) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            // A last line without a line end is still returned.
            if (line.empty()) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace ferrowyn
