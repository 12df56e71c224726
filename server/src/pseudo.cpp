#include "pseudo.hpp"

#include "base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace ferrowyn::server {

std::optional<std::string> pseudo_key(std::string_view pseudo) {
    // The client's own function, so a save file name and an account can never disagree; its
    // tables are made from ICU and held to it for every character.
    if (!is_valid_utf8(pseudo)) {
        return std::nullopt;
    }
    return lower_case_pseudo(pseudo);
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

}  // namespace ferrowyn::server
