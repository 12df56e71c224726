// Shared text formats: colours and bold for the terminal, progress bars, and one helper per
// template rule, so every message and screen line is formatted the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {

enum class Color {
    black, dark_grey, red, dark_red, green, dark_green, yellow, dark_yellow,
    blue, dark_blue, magenta, dark_magenta, cyan, dark_cyan, white, grey,
};

struct TextStyle {
    std::optional<Color> foreground;
    std::optional<Color> background;
    bool bold = false;
};

// The parameter that selects `color` in a colour sequence, e.g. "5;11" for yellow.
std::string_view color_code(Color color);

// `text` wrapped in the style's sequences. NO_COLOR (non-empty) is read once, on first use.
std::string styled(std::string_view text, const TextStyle& style);
inline std::string styled(std::string_view text, Color foreground) {
    return styled(text, TextStyle{foreground, std::nullopt, false});
}

// Exactly `width` characters of "█" then "░".
std::string progress_bar(double fraction, std::size_t width);

// Template rules. Non-finite values are written "NaN", "inf" and "-inf", negative zero "-0".
std::string fmt_f64(double value);                // {}    shortest round-trip, no exponent, no ".0"
std::string fmt_fixed(double value, int decimals);  // {:.N} exact value rounded to nearest, ties to even
std::string align_left(std::string_view text, std::size_t width);   // {:<W} width in characters
std::string align_right(std::string_view text, std::size_t width);  // {:>W} never cuts
std::string fmt_fixed_right(double value, std::size_t width, int decimals);  // {:>W.N}
std::string fmt_02(std::uint64_t value);          // {:02}
std::size_t char_count(std::string_view utf8);    // Unicode scalar values in a UTF-8 text

}  // namespace ferrowyn
