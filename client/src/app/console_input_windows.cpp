#include <windows.h>

#include "base/win32_text.hpp"
#include "app/console_input.hpp"

namespace ferrowyn {

// The console hands lines over in UTF-16 whatever its code page; a pipe or file gives bytes,
// taken as UTF-8. Either way the line ends ("\r\n" or "\n") are not part of the line.
std::optional<std::string> read_stdin_line() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode)) {
        std::wstring line;
        for (;;) {
            wchar_t c = 0;
            DWORD read = 0;
            if (!ReadConsoleW(input, &c, 1, &read, nullptr)) return std::nullopt;
            if (read == 0 || c == 0x1A) {  // end of input (Control+Z)
                if (line.empty()) return std::nullopt;
                break;
            }
            if (c == L'\n') break;
            line.push_back(c);
        }
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        return narrow(line);
    }
    std::string line;
    for (;;) {
        char c = 0;
        DWORD read = 0;
        if (!ReadFile(input, &c, 1, &read, nullptr) || read == 0) {
            if (line.empty()) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace ferrowyn
