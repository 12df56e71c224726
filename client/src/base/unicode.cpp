/*
 * UTF-8 helpers over plain byte strings: decoding one character with full checks, validating and
 * encoding, trimming Unicode white space, lower-casing a pseudo, and removing control characters.
 * Property and case lookups are binary searches in sorted tables. Lower-casing works run by run
 * between invalid bytes, which are copied unchanged, so malformed input never stops it.
 */
#include "base/unicode.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/unicode_tables.hpp"

namespace ferrowyn {

namespace {

// The ranges must be sorted and must not overlap. upper_bound finds the first range that starts
// after c, so only the range before it can hold c. Example: with [9,13] and [32,32], c = 11 stops
// at [32,32] and checks 11 <= 13.
bool in_ranges(const unicode_tables::CodeRange* ranges, std::size_t count, char32_t c) {
    const auto* end = ranges + count;
    const auto* found =
        std::upper_bound(ranges, end, c, [](char32_t v, const unicode_tables::CodeRange& r) { return v < r.first; });
    return found != ranges && c <= (found - 1)->last;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // An invalid byte counts as a one-byte character of its own value, so callers step past
    // exactly one byte.
    const Utf8Char invalid{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;  // below it the sequence is overlong
    // 0xC0 and 0xC1 can only start overlong forms, and leads above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() - at < length) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return invalid;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. Example: E0 80 80
    // decodes to 0, which is below the minimum 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
    return {value, length, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        Utf8Char c = decode_utf8(text, at);
        if (!c.valid) return false;
        at += c.length;
    }
    return true;
}

// Uses the shortest form: U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_white_space(char32_t c) {
    return in_ranges(unicode_tables::WHITE_SPACE, unicode_tables::WHITE_SPACE_COUNT, c);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char c = decode_utf8(text, begin);
        if (!c.valid || !is_white_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = begin;
    // end moves past each character that is not white space, so the trailing white space is left
    // out; all-white-space text gives an empty view.
    for (std::size_t at = begin; at < text.size();) {
        Utf8Char c = decode_utf8(text, at);
        at += c.length;
        if (!c.valid || !is_white_space(c.value)) end = at;
    }
    return text.substr(begin, end - begin);
}

namespace {

constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr std::string_view FINAL_SMALL_SIGMA = "\u03C2";

bool is_cased(char32_t c) {
    return in_ranges(unicode_tables::CASED, unicode_tables::CASED_COUNT, c);
}

bool is_case_ignorable(char32_t c) {
    return in_ranges(unicode_tables::CASE_IGNORABLE, unicode_tables::CASE_IGNORABLE_COUNT, c);
}

// Whether the first cased-or-not character met from `at` (forward or backward), skipping
// case-ignorable ones, is cased. A character that is both counts as ignorable, as ICU has it.
bool cased_letter_beside(const std::vector<char32_t>& text, std::size_t at, bool forward) {
    // The loop steps before it reads, so the character at `at` itself is never examined; at the
    // edge of the text the answer is false.
    while (forward ? at + 1 < text.size() : at > 0) {
        at = forward ? at + 1 : at - 1;
        if (is_case_ignorable(text[at])) continue;
        return is_cased(text[at]);
    }
    return false;
}

std::optional<std::string_view> lower_of(char32_t c) {
    const auto* begin = unicode_tables::LOWER_CASE;
    const auto* end = begin + unicode_tables::LOWER_CASE_COUNT;
    const auto* found =
        std::lower_bound(begin, end, c, [](const unicode_tables::LowerMapping& m, char32_t v) { return m.code < v; });
    if (found == end || found->code != c) return std::nullopt;
    return std::string_view(found->lower);
}

// Lower case of a well-formed UTF-8 run: each character's full mapping, and the capital sigma
// that ends a word (a cased letter before it, none after) becomes the final small sigma.
std::string lower_case_run(std::string_view run) {
    // offsets holds each character's first byte plus a final end, so characters without a mapping
    // are copied byte for byte.
    std::vector<char32_t> chars;
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < run.size();) {
        const Utf8Char c = decode_utf8(run, at);
        chars.push_back(c.value);
        offsets.push_back(at);
        at += c.length;
    }
    offsets.push_back(run.size());
    std::string out;
    out.reserve(run.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // A capital sigma becomes final only with a cased letter before it and none after,
        // skipping ignorables, as in the last letter of "ΟΔΟΣ"; otherwise the table decides.
        if (chars[i] == CAPITAL_SIGMA && cased_letter_beside(chars, i, false) && !cased_letter_beside(chars, i, true)) {
            out += FINAL_SMALL_SIGMA;
        } else if (auto lower = lower_of(chars[i])) {
            out += *lower;
        } else {
            out.append(run, offsets[i], offsets[i + 1] - offsets[i]);
        }
    }
    return out;
}

}  // namespace

std::string lower_case_pseudo(std::string_view pseudo) {
    std::string out;
    std::size_t run_start = 0;
    // An invalid byte closes the current run and is copied as it is. The sigma context never
    // crosses it. It has length 1, so run_start and at stay in step.
    for (std::size_t at = 0; at < pseudo.size();) {
        Utf8Char c = decode_utf8(pseudo, at);
        if (!c.valid) {
            out += lower_case_run(pseudo.substr(run_start, at - run_start));
            out += pseudo[at];
            run_start = at + 1;
        }
        at += c.length;
    }
    out += lower_case_run(pseudo.substr(run_start));
    return out;
}

// Drops C0 controls, DEL and the two-byte C1 controls; every other byte passes through, valid or
// not.
std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls are U+0080..U+009F, encoded as 0xC2 0x80..0x9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace ferrowyn
