// Text for the standard streams outside play mode (banner, log-in, update and farewell
// lines). The Windows console shows UTF-8 through the C runtime's byte streams as a code page,
// so there it is written as UTF-16 through the console itself; elsewhere, and to a file or
// pipe, the bytes go as they are.
#pragma once

#include <cstdio>
#include <string_view>

namespace ferrowyn {

// Writes the UTF-8 text and flushes the stream; false when either failed.
bool write_text(std::FILE* stream, std::string_view utf8);

}  // namespace ferrowyn
