/*
 * Decodes, validates, trims and lower-cases UTF-8, all built on decode_utf8, which reads one
 * character at a byte offset and reports a bad byte as a one-byte step. Each loop advances by the
 * reported length, so malformed text is walked byte by byte instead of stopping. White-space tests
 * and case mapping go through ICU. lower_case_pseudo lowers only the well-formed runs and copies
 * bad bytes through unchanged.
 */
#include "storage/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace ferrowyn {

// Precondition: at < text.size(), since the lead byte is read unchecked.
Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const Utf8Char invalid{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;  // below it the sequence is overlong
    // Leads 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so both fall to invalid.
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
    // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 gives 0xD800, a surrogate;
    // F4 90 80 80 gives 0x110000. All three are rejected.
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

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char c = decode_utf8(text, begin);
        // An invalid byte stops the leading trim and counts as a non-white character.
        if (!c.valid || !is_white_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = begin;
    // end stays just past the last non-white character, so trailing white space is dropped; text
    // that is all white space gives an empty view.
    for (std::size_t at = begin; at < text.size();) {
        Utf8Char c = decode_utf8(text, at);
        at += c.length;
        if (!c.valid || !is_white_space(c.value)) end = at;
    }
    return text.substr(begin, end - begin);
}

namespace {

// Lower case of a well-formed UTF-8 run, through UTF-16 as ICU works.
std::string lower_case_run(std::string_view run) {
    if (run.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    // A pre-flight call with no buffer only returns the needed length and sets an overflow status,
    // which is why the status is reset before the real call.
    u_strFromUTF8(nullptr, 0, &utf16_length, run.data(), static_cast<int32_t>(run.size()), &status);
    std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), nullptr, run.data(),
                  static_cast<int32_t>(run.size()), &status);
    // On any ICU failure the run comes back unchanged rather than half converted.
    if (U_FAILURE(status)) return std::string(run);

    // Full lower case can lengthen a text (U+0130 becomes two characters): ask for the size.
    // The root locale "" keeps the mapping the same on every machine (no Turkish dotless i).
    status = U_ZERO_ERROR;
    int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
    std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_length, "",
                 &status);
    if (U_FAILURE(status)) return std::string(run);

    status = U_ZERO_ERROR;
    int32_t utf8_length = 0;
    u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
    // The buffer has the exact size, so ICU writes no terminator; its "not terminated" warning is
    // not a U_FAILURE.
    std::string out(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), nullptr, lower.data(), lower_length,
                &status);
    if (U_FAILURE(status)) return std::string(run);
    return out;
}

}  // namespace

std::string lower_case_pseudo(std::string_view pseudo) {
    std::string out;
    std::size_t run_start = 0;
    for (std::size_t at = 0; at < pseudo.size();) {
        Utf8Char c = decode_utf8(pseudo, at);
        // A bad byte closes the current run: the run is lowered, the byte is copied as is, and a
        // new run starts after it; at + 1 matches the next at because the length is 1.
        if (!c.valid) {
            out += lower_case_run(pseudo.substr(run_start, at - run_start));
            out += pseudo[at];
            run_start = at + 1;
        }
        at += c.length;
    }
    // Lowers the run after the last bad byte, which is the whole pseudo when there is none.
    out += lower_case_run(pseudo.substr(run_start));
    return out;
}

}  // namespace ferrowyn
