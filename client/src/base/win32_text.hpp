// UTF-8 <-> UTF-16 for the Windows API, which takes and gives wide strings. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace ferrowyn {

// Malformed input becomes U+FFFD rather than failing: these texts are paths, headers and
// messages, where a replaced character is better than none.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Writes UTF-8 text to a console handle (a HANDLE) as UTF-16 through WriteConsoleW, which shows
// it whatever the console's code page. False when a write failed or wrote nothing.
bool write_console(void* console, std::string_view utf8);

}  // namespace ferrowyn
