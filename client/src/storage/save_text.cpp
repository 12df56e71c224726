/*
 * Writes an Empire as line-based text and reads it back, where each line is a key word followed by
 * numbers. `save_text` writes the fixed keys in a fixed order. `load_save_text` cuts the text into
 * lines and each line into words at Unicode white space, reads every number through
 * `read_save_number`, and stores it in the matching field, with defaults for missing or unreadable
 * values and clamping for whole-number fields. Line order does not matter, unknown keys are
 * skipped, and a repeated key overwrites the earlier value. `save_time_of` reads only the time
 * line, without an Empire.
 */
#include "storage/save_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "game/clock.hpp"
#include "base/unicode.hpp"
#include "base/format.hpp"

namespace ferrowyn {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// `lower` must already be lower case: only the ASCII letters of `word` are folded, so "INF"
// matches "inf" but a non-ASCII letter never matches.
bool equals_ignoring_case(std::string_view word, std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// from_chars reports a value beyond the f64 range without giving it; the rules want what a
// correctly rounding reader gives: infinity above, zero below. Which one is plain from the
// position of the first significant digit and the exponent.
double out_of_range_value(std::string_view digits_and_exponent) {
    // Expects text that `is_decimal` has already accepted, so an 'e' is always followed by digits
    // and no check is made for a bare exponent.
    std::size_t i = 0;
    long long magnitude = 0;  // decimal exponent of the first non-zero digit
    long long integer_digits = 0;
    while (i < digits_and_exponent.size() && is_digit(digits_and_exponent[i])) {
        ++integer_digits;
        ++i;
    }
    bool found = false;
    for (std::size_t j = 0; j < i && !found; ++j) {
        if (digits_and_exponent[j] != '0') {
            // The integer part alone sets the magnitude: for "123" there are 3 integer digits and
            // the first non-zero is at j=0, giving magnitude 2 (1.23e2).
            magnitude = integer_digits - static_cast<long long>(j) - 1;
            found = true;
        }
    }
    if (i < digits_and_exponent.size() && digits_and_exponent[i] == '.') {
        ++i;
        for (long long place = 1; i < digits_and_exponent.size() && is_digit(digits_and_exponent[i]); ++i, ++place) {
            if (!found && digits_and_exponent[i] != '0') {
                // A fraction sets it only when the integer part had no non-zero digit: "0.001"
                // gives magnitude -3.
                magnitude = -place;
                found = true;
            }
        }
    }
    long long exponent = 0;
    if (i < digits_and_exponent.size()) {  // 'e' or 'E'
        ++i;
        bool negative = false;
        if (digits_and_exponent[i] == '+' || digits_and_exponent[i] == '-') {
            negative = digits_and_exponent[i] == '-';
            ++i;
        }
        for (; i < digits_and_exponent.size(); ++i) {
            // The exponent stops growing once it reaches a billion, so a long run of exponent
            // digits cannot overflow long long.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (digits_and_exponent[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // A sum of zero or more means the value is at least 1, so being out of range means too large.
    // "1e400" gives 0+400, which is infinity, and "0.001e-400" gives -3-400, which is zero.
    return magnitude + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Whether `body` (no sign) is digits with an optional point (a digit on one side at least)
// and an optional exponent with digits.
bool is_decimal(std::string_view body) {
    // Accepts "5.", ".5" and "1e+5", and rejects ".", "1e" and "1e+". A second sign fails because
    // the body must start with a digit or a point.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == body.size();
}

std::uint64_t to_unsigned(double value, std::uint64_t max) {
    // Truncated toward zero, then clamped; NaN and negatives give 0.
    if (!(value > 0)) return 0;
    // For u64 the cast of `max` rounds up to 2^64, so this test also catches values that the cast
    // below could not hold.
    if (value >= static_cast<double>(max)) return max;
    return static_cast<std::uint64_t>(value);
}

std::uint32_t to_u32(std::optional<double> value, std::uint32_t fallback) {
    if (!value) return fallback;
    return static_cast<std::uint32_t>(to_unsigned(*value, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t to_u64(std::optional<double> value, std::uint64_t fallback) {
    if (!value) return fallback;
    return to_unsigned(*value, std::numeric_limits<std::uint64_t>::max());
}

// The lines of a text: split at "\n", a "\r" before it removed with it; a last line without
// a line feed still counts.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
    // Empty text visits nothing, and text ending in "\n" gives no extra empty last line, because
    // the loop stops once the rest is empty.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A "\r" is removed only before a "\n". A last line without a line feed keeps a trailing
        // "\r", which `split_words` then treats as white space.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        visit(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The words of a line, split at runs of Unicode white space.
void split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < line.size();) {
        Utf8Char c = decode_utf8(line, at);
        // Bytes that do not decode count as non-space and stay inside the word.
        bool space = c.valid && is_white_space(c.value);
        if (space && start != std::string_view::npos) {
            words.push_back(line.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
        at += c.length;
    }
    if (start != std::string_view::npos) words.push_back(line.substr(start));
}

}  // namespace

// Takes at most one sign, and it applies to inf and nan as well. An empty word, "+-1" and "0x10"
// all give none.
std::optional<double> read_save_number(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    double value = 0;
    if (equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(word, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal(word)) {
        // from_chars is locale-independent and correctly rounded; the grammar checked above
        // keeps out what it would accept beyond the rules (hexadecimal, "nan(...)").
        auto result = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
        // On this error `from_chars` does not give the value, so it is worked out from the digits
        // instead.
        if (result.ec == std::errc::result_out_of_range) {
            value = out_of_range_value(word);
        } else if (result.ec != std::errc() || result.ptr != word.data() + word.size()) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // The sign is applied last, so "-1e400" gives negative infinity and "-1e-400" gives negative
    // zero.
    return negative ? -value : value;
}

std::string save_text(const Empire& empire) {
    return save_text(empire, wall_clock_seconds());
}

std::string save_text(const Empire& empire, double now_seconds) {
    std::string text;
    text.reserve(700);
    text += "temps " + fmt_f64(now_seconds) + "\n";
    text += "pieces " + fmt_f64(empire.wallet) + "\n";
    text += "banque " + fmt_f64(empire.bank) + "\n";
    text += "coffre " + std::to_string(empire.vault_level) + "\n";
    text += "interets " + fmt_f64(empire.interest_timer) + "\n";
    for (std::size_t i = 0; i < PROFESSION_COUNT; ++i) {
        const Workshop& w = empire.workshops[i];
        text += "atelier " + std::to_string(i) + " " + std::to_string(w.level) + " " + fmt_f64(w.xp) + " " +
                std::to_string(w.tool_tier) + " " + std::to_string(w.machine_level) + " " + fmt_f64(w.progress) + "\n";
    }
    for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
        text += "stock " + std::to_string(i) + " " + std::to_string(empire.stock[i]) + "\n";
    }
    return text;
}

double load_save_text(Empire& empire, std::string_view text, double now_seconds) {
    std::optional<double> saved_time;
    std::vector<std::string_view> words;
    for_each_line(text, [&](std::string_view line) {
        split_words(line, words);
        if (words.empty()) return;
        // Word n of the line as a number (the key is word 1); none when missing or unreadable.
        auto number = [&](std::size_t n) -> std::optional<double> {
            if (n > words.size()) return std::nullopt;
            return read_save_number(words[n - 1]);
        };
        const std::string_view key = words[0];
        if (key == "temps") {
            // An unreadable time still counts as present and gives 0, not `now_seconds`.
            saved_time = number(2).value_or(0);
        } else if (key == "pieces") {
            empire.wallet = number(2).value_or(0);
        } else if (key == "banque") {
            empire.bank = number(2).value_or(0);
        } else if (key == "interets") {
            empire.interest_timer = number(2).value_or(0);
        } else if (key == "coffre") {
            empire.vault_level = to_u32(number(2), 0);
        } else if (key == "stock") {
            // Indices are truncated toward zero, so "stock 2.7 5" sets entry 2. An index past the
            // end drops the whole line, and an unreadable one becomes 0.
            std::uint64_t i = to_u64(number(2), 0);
            if (i >= RESOURCE_COUNT) return;
            empire.stock[i] = to_u64(number(3), 0);
        } else if (key == "atelier") {
            std::uint64_t i = to_u64(number(2), 0);
            if (i >= PROFESSION_COUNT) return;
            Workshop& w = empire.workshops[i];
            // A level of 0, a missing level or an unreadable level all become 1.
            w.level = std::max<std::uint32_t>(to_u32(number(3), 1), 1);
            w.xp = number(4).value_or(0);
            w.tool_tier = to_u32(number(5), 0);
            w.machine_level = to_u32(number(6), 0);
            double progress = number(7).value_or(0);
            // Progress is kept at or below 0.99, and NaN also becomes 0.99. Negative values,
            // including negative infinity, pass unchanged.
            w.progress = std::isnan(progress) || progress > 0.99 ? 0.99 : progress;
        }
    });
    // `now_seconds` is used only when no line has the key "temps".
    return saved_time.value_or(now_seconds);
}

double save_time_of(std::string_view text) {
    std::optional<double> found;
    for_each_line(text, [&](std::string_view line) {
        // Takes the first line that begins with exactly "temps " and reads a number from it. The
        // trimmed rest must be a single number, so "temps 5 6" reads as none and a later line may
        // still supply it. Returns 0 when nothing is found.
        if (found || !line.starts_with("temps ")) return;
        found = read_save_number(trim_white_space(line.substr(6)));
    });
    return found.value_or(0);
}

}  // namespace ferrowyn
