// A key as the game rules see it: which key, and the character for character keys.
// The terminal layer decodes bytes into these; the rules never see modifiers.
#pragma once

namespace ferrowyn {

enum class KeyCode {
    character,  // `ch` holds the Unicode scalar value, case as typed
    enter,
    left,
    right,
    up,
    down,
    tab,
    esc,
    backspace,
    other,  // any key the game ignores (Shift+Tab, Home, F-keys, ...)
};

struct Key {
    KeyCode code = KeyCode::other;
    char32_t ch = 0;  // meaningful only when code == KeyCode::character

    static constexpr Key character(char32_t c) { return Key{KeyCode::character, c}; }
    static constexpr Key of(KeyCode c) { return Key{c, 0}; }
    friend constexpr bool operator==(const Key&, const Key&) = default;
};

}  // namespace ferrowyn
