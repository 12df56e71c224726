// Colours and bold for the terminal, and progress bars. The template rules (numbers, widths)
// are in base/format.hpp, below the game rules that use them too.
#pragma once

#include "base/format.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn {

enum class Color {
    black,
    dark_grey,
    red,
    dark_red,
    green,
    dark_green,
    yellow,
    dark_yellow,
    blue,
    dark_blue,
    magenta,
    dark_magenta,
    cyan,
    dark_cyan,
    white,
    grey,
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

}  // namespace ferrowyn
