/*
 * Converts between UTF-8 and UTF-16 with the Win32 two-call pattern, measuring first and then
 * filling a string of that size, and writes console text in chunks through WriteConsoleW.
 */
#include "base/win32_text.hpp"

#include <windows.h>

#include <algorithm>

namespace ferrowyn {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The call with a null buffer only returns the length needed in wide characters. The second
    // call fills a string of exactly that size.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
    return out;
}

bool write_console(void* console, std::string_view utf8) {
    const std::wstring text = widen(utf8);
    std::wstring_view rest = text;
    while (!rest.empty()) {
        DWORD written = 0;
        // Each call writes at most 16384 UTF-16 units. A partial write leaves the rest for the
        // next pass. A call that writes nothing returns false instead of looping forever.
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16384));
        if (!WriteConsoleW(console, rest.data(), chunk, &written, nullptr) || written == 0) return false;
        rest.remove_prefix(written);
    }
    return true;
}

}  // namespace ferrowyn
