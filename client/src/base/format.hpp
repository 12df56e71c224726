// The template rules: one helper per rule, so every message, screen line and save text
// writes numbers and widths the same way. Pure: no terminal, no environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowyn {

// Template rules. Non-finite values are written "NaN", "inf" and "-inf", negative zero "-0".
std::string fmt_f64(double value);                                 // {}    shortest round-trip, no exponent, no ".0"
std::string fmt_fixed(double value, int decimals);                 // {:.N} exact value rounded to nearest, ties to even
std::string align_left(std::string_view text, std::size_t width);  // {:<W} width in characters
std::string align_right(std::string_view text, std::size_t width);           // {:>W} never cuts
std::string fmt_fixed_right(double value, std::size_t width, int decimals);  // {:>W.N}
std::string fmt_02(std::uint64_t value);                                     // {:02}
std::size_t char_count(std::string_view utf8);                               // Unicode scalar values in a UTF-8 text

}  // namespace ferrowyn
