#include "base/format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace ferrowyn {

namespace {

// The special values are written the way the save text writes them.
std::optional<std::string> special_value(double value) {
    if (std::isnan(value)) return std::string("NaN");
    if (std::isinf(value)) return std::string(value < 0 ? "-inf" : "inf");
    return std::nullopt;
}

}  // namespace

std::string fmt_f64(double value) {
    if (auto special = special_value(value)) return *special;
    // The shortest digits come from the scientific form: the fixed form of to_chars writes
    // every digit of the exact binary value once the integer part passes 2^53.
    std::array<char, 32> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    std::string_view sci(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);

    // `digits` is d.ddd × 10^exponent: the point goes after exponent + 1 digits.
    const int point = exponent + 1;
    const auto count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string fmt_fixed(double value, int decimals) {
    if (auto special = special_value(value)) return *special;
    if (decimals < 0) decimals = 0;
    // 309 integer digits at most, plus sign, point and the decimals.
    std::string buffer(320 + static_cast<std::size_t>(decimals), '\0');
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
    return buffer;
}

std::size_t char_count(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++count;  // every byte but a continuation byte starts a character
    }
    return count;
}

std::string align_left(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t n = char_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string align_right(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t n = char_count(text);
    if (n < width) out.append(width - n, ' ');
    out += text;
    return out;
}

std::string fmt_fixed_right(double value, std::size_t width, int decimals) {
    return align_right(fmt_fixed(value, decimals), width);
}

std::string fmt_02(std::uint64_t value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
    return digits;
}

}  // namespace ferrowyn
