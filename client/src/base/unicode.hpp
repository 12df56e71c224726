// The Unicode services the client and the server share: the White_Space property (save text words,
// session trimming) and the full lower-case mapping (save file names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowyn {

// One character of a UTF-8 text: its scalar value and its length in bytes. A byte that does
// not start a well-formed sequence decodes as itself with length 1 and `valid` false.
struct Utf8Char {
    char32_t value;
    std::size_t length;
    bool valid;
};
Utf8Char decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t c);
bool is_white_space(char32_t c);  // the Unicode White_Space property
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower case (É -> é, a final capital sigma -> ς), without locale tailoring,
// exactly as the game server folds pseudos. Bytes that are not well-formed UTF-8 are kept.
std::string lower_case_pseudo(std::string_view pseudo);

// What a peer wrote, safe to print: C0 controls, DEL and C1 controls removed, so it cannot
// move the cursor, change colours or retitle the terminal; every printable character stays.
// Expects valid UTF-8.
std::string strip_control_characters(std::string_view text);

}  // namespace ferrowyn
