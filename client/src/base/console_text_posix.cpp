/*
 * Writes the UTF-8 bytes unchanged and then flushes, even after a short write.
 */
#include "base/console_text.hpp"

namespace ferrowyn {

bool write_text(std::FILE* stream, std::string_view utf8) {
    const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && written;
}

}  // namespace ferrowyn
