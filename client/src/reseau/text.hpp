// Text from outside made safe to show, and secrets wiped.
#pragma once

#include <string>
#include <string_view>

namespace ferrowyn {

// What a peer wrote, safe to print: C0 controls, DEL and C1 controls removed, so it cannot
// move the cursor, change colours or retitle the terminal; every printable character stays.
// Expects valid UTF-8.
std::string strip_control_characters(std::string_view text);

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) noexcept;

}  // namespace ferrowyn
