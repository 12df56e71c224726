#include "terminal/format.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

namespace ferrowyn {

namespace {

constexpr std::array<std::string_view, 16> COLOR_CODES = {
    "5;0",  "5;8", "5;9",  "5;1", "5;10", "5;2", "5;11", "5;3",
    "5;12", "5;4", "5;13", "5;5", "5;14", "5;6", "5;15", "5;7",
};

constexpr std::string_view ESC = "\x1b[";

// Read once: a function-local static is initialised exactly once even if two threads print.
bool no_color() {
    static const bool value = [] {
        const char* v = std::getenv("NO_COLOR");
        return v != nullptr && v[0] != '\0';
    }();
    return value;
}

void append_sequence(std::string& out, std::string_view parameter) {
    out += ESC;
    out += parameter;
    out += 'm';
}

// A colour selection ("38;5;11") or reset ("39"); under NO_COLOR every one of them becomes
// the empty sequence, which terminals treat as a plain reset, so the layout stays the same.
void append_color_sequence(std::string& out, std::string_view prefix, std::string_view code) {
    if (no_color()) {
        append_sequence(out, "");
        return;
    }
    out += ESC;
    out += prefix;
    out += code;
    out += 'm';
}

}  // namespace

std::string_view color_code(Color color) {
    return COLOR_CODES[static_cast<std::size_t>(color)];
}

std::string styled(std::string_view text, const TextStyle& style) {
    std::string out;
    out.reserve(text.size() + 32);
    if (style.background) append_color_sequence(out, "48;", color_code(*style.background));
    if (style.foreground) append_color_sequence(out, "38;", color_code(*style.foreground));
    if (style.bold) append_sequence(out, "1");
    out += text;
    if (style.bold) {
        append_sequence(out, "0");
    } else {
        if (style.background) append_color_sequence(out, "49", "");
        if (style.foreground) append_color_sequence(out, "39", "");
    }
    return out;
}

std::string progress_bar(double fraction, std::size_t width) {
    double p = 0;
    if (fraction >= 1) {
        p = 1;
    } else if (fraction > 0) {
        p = fraction;
    }  // below 0 and NaN stay at 0
    // Truncated, never rounded up: a bar is full only at 1.
    auto filled = static_cast<std::size_t>(static_cast<double>(width) * p);
    if (filled > width) filled = width;
    std::string out;
    out.reserve(width * 3);
    for (std::size_t i = 0; i < width; ++i) out += i < filled ? "█" : "░";
    return out;
}

}  // namespace ferrowyn
