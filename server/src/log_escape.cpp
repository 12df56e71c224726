#include "log_escape.hpp"

#include <cstdint>
#include <cstdio>

namespace ferrowyn::server {
namespace {

// Code points that reorder or break what a reader sees.
bool invisible_control(std::uint32_t c) {
    return (c >= 0x80 && c <= 0x9f) || c == 0x61c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point;
// 0 when it is not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    // Leads 0xc0 and 0xc1 can only start overlong two-byte forms, and leads from 0xf5 up start
    // values past U+10FFFF, so they fail here; other overlong forms are caught by `min` below.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1fu, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0fu, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text, including the cut at max_bytes, is not
    // well-formed.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    // E0 80 80 decodes to 0, below the 0x800 minimum, so it fails as overlong; ED A0 80 decodes to
    // U+D800, a surrogate.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string loggable(std::string_view text, std::size_t max_bytes) {
    // The cut is in bytes and may split a UTF-8 sequence; the bytes of the split sequence then
    // come out as \xHH.
    text = text.substr(0, max_bytes);
    std::string out;
    out.reserve(text.size());
    char escape[16];
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte > 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
            out.push_back(static_cast<char>(byte));
            text.remove_prefix(1);
            continue;
        }
        std::uint32_t code = 0;
        // Bytes below 0x80 that reach this point are controls, space, DEL, '"' or '\', and they
        // are never decoded.
        const std::size_t length = byte >= 0x80 ? utf8_sequence(text, code) : 0;
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
            text.remove_prefix(1);
        } else if (invisible_control(code)) {
            // Every code point invisible_control matches is at most 0xfeff, so four hex digits
            // always hold it.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            out += escape;
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace ferrowyn::server
