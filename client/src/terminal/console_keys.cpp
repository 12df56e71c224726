#include "terminal/console_keys.hpp"

namespace ferrowyn {

namespace {

InputEvent with_kind(bool key_down, KeyPress key) {
    return InputEvent{key_down ? EventKind::key_press : EventKind::key_release, key};
}

}  // namespace

std::optional<InputEvent> ConsoleKeyReader::read(const ConsoleKeyRecord& r) {
    const auto key = [&](KeyCode code, bool control) { return with_kind(r.key_down, {Key::of(code), control}); };
    switch (r.virtual_key) {
        case vk::left: return key(KeyCode::left, r.control);
        case vk::right: return key(KeyCode::right, r.control);
        case vk::up: return key(KeyCode::up, r.control);
        case vk::down: return key(KeyCode::down, r.control);
        case vk::escape: return key(KeyCode::esc, false);
        case vk::enter: return key(KeyCode::enter, false);
        case vk::back: return key(KeyCode::backspace, false);
        // Shift+Tab is a key the game ignores, as terminals send it.
        case vk::tab: return key(r.shift ? KeyCode::other : KeyCode::tab, false);
        case vk::shift:
        case vk::control:
        case vk::alt: return std::nullopt;
        default: break;
    }
    const char16_t unit = r.unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_surrogate_ = unit;
        return std::nullopt;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        const char16_t high = high_surrogate_;
        high_surrogate_ = 0;
        if (high == 0) return key(KeyCode::other, false);
        const char32_t c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        return with_kind(r.key_down, {Key::character(c), false});
    }
    high_surrogate_ = 0;
    if (unit == 0) return key(KeyCode::other, r.control);  // F-keys, Home, and the like
    // Below 0x80 the console gives what a terminal would send (Control+C is 0x03); a
    // printable character wins over the Control flag, which AltGr also sets.
    if (unit < 0x80) {
        InputEvent event = ascii_event(static_cast<unsigned char>(unit));
        event.kind = r.key_down ? EventKind::key_press : EventKind::key_release;
        return event;
    }
    return with_kind(r.key_down, {Key::character(unit), false});
}

}  // namespace ferrowyn
