// Unicode data the client folds and trims text with, generated from the build machine's ICU
// (the same library the game server folds pseudos with). Sorted by code point.
#pragma once

#include <cstddef>
#include <iterator>

namespace ferrowyn::unicode_tables {

struct LowerMapping {
    char32_t code;
    const char* lower;  // full lower case of the character on its own, UTF-8
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

extern const LowerMapping LOWER_CASE[];
extern const std::size_t LOWER_CASE_COUNT;
extern const CodeRange CASED[];
extern const std::size_t CASED_COUNT;
extern const CodeRange CASE_IGNORABLE[];
extern const std::size_t CASE_IGNORABLE_COUNT;
extern const CodeRange WHITE_SPACE[];
extern const std::size_t WHITE_SPACE_COUNT;

}  // namespace ferrowyn::unicode_tables
