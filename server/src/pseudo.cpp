#include "pseudo.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ferrowyn::server {

std::optional<std::string> pseudo_key(std::string_view pseudo) {
    if (pseudo.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return std::nullopt;
    }
    const auto length = static_cast<int32_t>(pseudo.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    u_strFromUTF8(nullptr, 0, &utf16_length, pseudo.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<UChar> utf16(static_cast<std::size_t>(utf16_length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, pseudo.data(), length,
                  &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // Full lower case can grow a text (e.g. U+0130 becomes two code units); ask for the size.
    status = U_ZERO_ERROR;
    const int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::vector<UChar> lower(static_cast<std::size_t>(lower_length) + 1);
    status = U_ZERO_ERROR;
    u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), utf16_length, "", &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    int32_t utf8_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(utf8_length) + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &utf8_length, lower.data(), lower_length, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(utf8_length));
    return out;
}

std::optional<std::string> pseudo_problem(std::string_view pseudo) {
    static const std::string length_rule = "Le pseudo doit faire de 3 à 24 caractères.";
    static const std::string chars_rule =
        "Le pseudo ne peut contenir que des lettres, des chiffres et les signes - _ .";
    std::size_t count = 0;
    bool bad_char = false;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(std::min<std::size_t>(pseudo.size(), 4096));
    while (i < length) {
        UChar32 c = 0;
        // ICU's macro narrows an int to a byte inside; the warning is about its code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
        U8_NEXT(pseudo.data(), i, length, c);
#pragma GCC diagnostic pop
        ++count;
        if (c < 0) {
            bad_char = true;
        } else if (!(u_isalpha(c) || u_isdigit(c) || c == '-' || c == '_' || c == '.')) {
            bad_char = true;
        }
    }
    if (pseudo.size() > 4096 || count < PSEUDO_MIN_CHARS || count > PSEUDO_MAX_CHARS) {
        return length_rule;
    }
    if (bad_char) {
        return chars_rule;
    }
    return std::nullopt;
}

std::optional<std::string> password_problem(std::string_view password) {
    if (password.size() < PASSWORD_MIN_BYTES || password.size() > PASSWORD_MAX_BYTES) {
        return "Le mot de passe doit faire de 8 à 1024 octets.";
    }
    return std::nullopt;
}

} // namespace ferrowyn::server
