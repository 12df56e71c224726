#include "base/console_text.hpp"

#include <windows.h>
#include <io.h>

#include "base/win32_text.hpp"

namespace ferrowyn {

bool write_text(std::FILE* stream, std::string_view utf8) {
    // What the C runtime still holds goes first, so the order of lines is kept.
    if (std::fflush(stream) != 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        const bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
        return std::fflush(stream) == 0 && written;
    }
    return write_console(handle, utf8);
}

}  // namespace ferrowyn
