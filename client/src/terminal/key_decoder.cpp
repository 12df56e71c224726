#include "terminal/key_decoder.hpp"

#include <array>
#include <cstdint>

namespace ferrowyn {

namespace {

constexpr char ESC = '\x1b';
constexpr std::string_view PASTE_END = "\x1b[201~";
// A CSI longer than this is garbage, not a key: give up on it instead of waiting forever.
constexpr std::size_t MAX_SEQUENCE = 64;

// xterm's modifier parameter is 1 + a bit set: 1 Shift, 2 Alt, 4 Control, 8 Super, ...,
// 64 Caps Lock (the kitty protocol adds the last ones).
constexpr unsigned MOD_SHIFT = 1;
constexpr unsigned MOD_CONTROL = 4;
constexpr unsigned MOD_CAPS_LOCK = 64;

// What one parse step found at the start of the bytes.
struct Parsed {
    bool complete = false;
    std::size_t length = 0;           // bytes used, when complete
    std::optional<InputEvent> event;  // none: the bytes are dropped without an event
    bool starts_paste = false;
};

Parsed incomplete() {
    return {};
}
Parsed done(std::size_t length, std::optional<InputEvent> event) {
    return {true, length, event, false};
}

// The arrow a final byte names: "A" to "D", and the same in lower case (rxvt's modified arrows).
std::optional<KeyCode> arrow_of(char final) {
    switch (final) {
        case 'A':
        case 'a': return KeyCode::up;
        case 'B':
        case 'b': return KeyCode::down;
        case 'C':
        case 'c': return KeyCode::right;
        case 'D':
        case 'd': return KeyCode::left;
        default: return std::nullopt;
    }
}

InputEvent press(Key key, bool control = false) {
    return InputEvent::press({key, control});
}
InputEvent other_key() {
    return press(Key::of(KeyCode::other));
}

bool is_scalar_value(std::uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

Parsed parse_utf8(std::string_view s, bool at_end) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return done(1, other_key());  // a stray continuation byte or an invalid lead
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return at_end ? done(i, other_key()) : incomplete();
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        // A broken character is one ignored key; the byte that broke it starts afresh.
        if (b < lo || b > hi) return done(i, other_key());
        cp = (cp << 6) | (b & 0x3F);
    }
    return done(length, press(Key::character(cp)));
}

// One numeric parameter of a control sequence: up to three ':'-separated values
// ("1;5:3" is field 1 = 5 with the sub-value 3).
struct Field {
    std::array<std::uint32_t, 3> value{};
    std::array<bool, 3> present{};
};

std::array<Field, 4> parse_fields(std::string_view params) {
    std::array<Field, 4> fields{};
    std::size_t field = 0, sub = 0;
    for (char c : params) {
        if (c == ';') {
            ++field;
            sub = 0;
        } else if (c == ':') {
            ++sub;
        } else if (c >= '0' && c <= '9' && field < fields.size() && sub < 3) {
            auto& v = fields[field].value[sub];
            if (v < 0x1000000) v = v * 10 + static_cast<std::uint32_t>(c - '0');
            fields[field].present[sub] = true;
        }
    }
    return fields;
}

std::uint32_t value_or(const Field& f, std::size_t sub, std::uint32_t fallback) {
    return f.present[sub] ? f.value[sub] : fallback;
}

// The event of a key that reports its modifiers and its kind (press, repeat, release) the
// xterm and kitty way.
InputEvent key_event(Key key, std::uint32_t modifiers, std::uint32_t event_type) {
    const unsigned bits = modifiers > 0 ? modifiers - 1 : 0;
    const KeyPress k{key, (bits & MOD_CONTROL) != 0};
    // 1 is a press; 2 a repeat and 3 a release, which only count as presses when the
    // terminal sends repeats as plain presses.
    if (event_type == 2 || event_type == 3) return InputEvent{EventKind::key_release, k};
    return InputEvent::press(k);
}

// A key given by its code point (kitty's CSI u, xterm's modifyOtherKeys CSI 27 ~).
Key key_of_code_point(std::uint32_t cp, std::uint32_t shifted, unsigned modifier_bits) {
    switch (cp) {
        case 13:
        case 57414:  // keypad Enter
            return Key::of(KeyCode::enter);
        case 9: return Key::of(KeyCode::tab);
        case 27: return Key::of(KeyCode::esc);
        case 8:
        case 127: return Key::of(KeyCode::backspace);
        case 57417: return Key::of(KeyCode::left);
        case 57418: return Key::of(KeyCode::right);
        case 57419: return Key::of(KeyCode::up);
        case 57420: return Key::of(KeyCode::down);
        default: break;
    }
    if (cp >= 57399 && cp <= 57408) return Key::character(U'0' + (cp - 57399));  // keypad digits
    const bool upper = ((modifier_bits & MOD_SHIFT) != 0) != ((modifier_bits & MOD_CAPS_LOCK) != 0);
    if ((modifier_bits & MOD_SHIFT) != 0 && shifted != 0) {
        cp = shifted;  // the terminal told which character Shift made
    } else if (upper && cp >= 'a' && cp <= 'z') {
        cp -= 'a' - 'A';  // keys are reported by their unshifted code: keep the case as typed
    }
    // Below 0x20 are control codes, and kitty puts its functional keys (F-keys, media keys,
    // lone modifiers) in the private use area: none is a character.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0xE000 && cp <= 0xF8FF) || !is_scalar_value(cp)) {
        return Key::of(KeyCode::other);
    }
    return Key::character(static_cast<char32_t>(cp));
}

// A complete CSI sequence: ESC [ params intermediates final.
Parsed csi_event(std::size_t length, std::string_view params, bool has_intermediates, char final) {
    if (!params.empty() && params[0] == '<') {
        // SGR mouse report.
        if (final == 'M' || final == 'm') return done(length, InputEvent::of(EventKind::mouse));
        return done(length, std::nullopt);
    }
    if (!params.empty() && params[0] >= '=' && params[0] <= '?') {
        // Private replies (device attributes, kitty flags): answers to queries the game
        // never sends, nothing the player did.
        return done(length, std::nullopt);
    }
    if (has_intermediates) return done(length, other_key());

    const auto fields = parse_fields(params);
    const std::uint32_t modifiers = value_or(fields[1], 0, 1);
    const std::uint32_t event_type = value_or(fields[1], 1, 1);
    auto key = [&](KeyCode code) { return done(length, key_event(Key::of(code), modifiers, event_type)); };
    // Lower-case finals are rxvt's Shift+arrows.
    if (const std::optional<KeyCode> arrow = arrow_of(final)) return key(*arrow);
    switch (final) {
        case 'I':
        case 'O':
            if (params.empty()) return done(length, InputEvent::of(EventKind::focus));
            return key(KeyCode::other);
        case 'M':  // urxvt's mouse report with decimal parameters
            return done(length, InputEvent::of(EventKind::mouse));
        case '~': {
            const std::uint32_t number = value_or(fields[0], 0, 0);
            if (number == 200) {
                Parsed p = done(length, std::nullopt);
                p.starts_paste = true;
                return p;
            }
            if (number == 201) return done(length, std::nullopt);  // an end without a start
            if (number == 27) {
                // xterm modifyOtherKeys: CSI 27 ; modifiers ; code ~
                const std::uint32_t mods = value_or(fields[1], 0, 1);
                const Key k = key_of_code_point(value_or(fields[2], 0, 0), 0, mods > 0 ? mods - 1 : 0);
                return done(length, key_event(k, mods, 1));
            }
            return key(KeyCode::other);  // Insert, Delete, Home, End, Page keys, F5 and up
        }
        case 'u': {
            const Key k = key_of_code_point(value_or(fields[0], 0, 0), value_or(fields[0], 1, 0),
                                            modifiers > 0 ? modifiers - 1 : 0);
            return done(length, key_event(k, modifiers, event_type));
        }
        default:
            // Home, End, F1 to F4, Shift+Tab (Z), keypad 5, cursor reports: keys the game
            // ignores.
            return key(KeyCode::other);
    }
}

Parsed parse_csi(std::string_view s, bool at_end) {
    // s starts with ESC [
    if (s.size() == 2) {
        return at_end ? done(2, press(Key::character('['))) : incomplete();  // Alt+[
    }
    if (s[2] == '[') {
        // The Linux console's F1 to F5: ESC [ [ A to E.
        if (s.size() < 4) return at_end ? done(s.size(), other_key()) : incomplete();
        return done(4, other_key());
    }
    if (s[2] == 'M') {
        // X10 mouse report: three raw bytes follow.
        if (s.size() < 6) {
            return at_end ? done(s.size(), InputEvent::of(EventKind::mouse)) : incomplete();
        }
        return done(6, InputEvent::of(EventKind::mouse));
    }
    std::size_t j = 2;
    while (j < s.size() && j < MAX_SEQUENCE && s[j] >= 0x30 && s[j] <= 0x3F) ++j;
    const std::size_t params_end = j;
    while (j < s.size() && j < MAX_SEQUENCE && s[j] >= 0x20 && s[j] <= 0x2F) ++j;
    // Cut at the same place however the bytes were split across reads.
    if (j == MAX_SEQUENCE) return done(j, other_key());
    if (j == s.size()) return at_end ? done(j, other_key()) : incomplete();
    const char final = s[j];
    if (final < 0x40 || final > 0x7E) {
        // Not a sequence after all (a control byte inside it): what came so far is one
        // ignored key, and the byte is decoded afresh.
        return done(j, other_key());
    }
    return csi_event(j + 1, s.substr(2, params_end - 2), j > params_end, final);
}

Parsed parse_ss3(std::string_view s, bool at_end) {
    // s starts with ESC O
    if (s.size() == 2) {
        return at_end ? done(2, press(Key::character('O'))) : incomplete();  // Alt+O
    }
    std::size_t j = 2;
    std::uint32_t modifiers = 0;
    while (j < s.size() && j < 5 && s[j] >= '0' && s[j] <= '9') {
        modifiers = modifiers * 10 + static_cast<std::uint32_t>(s[j] - '0');
        ++j;
    }
    if (j == s.size()) return at_end ? done(j, other_key()) : incomplete();
    const char final = s[j];
    if (final < 0x40 || final > 0x7E) {
        if (j == 2) return done(2, press(Key::character('O')));
        return done(j, other_key());
    }
    const std::size_t length = j + 1;
    auto key = [&](KeyCode code, bool control = false) {
        InputEvent e = key_event(Key::of(code), modifiers == 0 ? 1 : modifiers, 1);
        e.key.control = e.key.control || control;
        return done(length, e);
    };
    // Lower-case finals are rxvt's Control+arrows.
    if (const std::optional<KeyCode> arrow = arrow_of(final)) return key(*arrow, final >= 'a');
    switch (final) {
        case 'M':  // keypad Enter in application keypad mode
            return key(KeyCode::enter);
        case 'X': return done(length, press(Key::character('=')));
        default: break;
    }
    if (final >= 'j' && final <= 'y') {
        // The rest of the application keypad: * + , - . / 0 to 9.
        static constexpr std::string_view keypad = "*+,-./0123456789";
        return done(length, press(Key::character(static_cast<char32_t>(keypad[final - 'j']))));
    }
    return key(KeyCode::other);  // F1 to F4, Home, End
}

Parsed parse(std::string_view s, bool at_end);

Parsed parse_escape(std::string_view s, bool at_end) {
    if (s.size() == 1) return at_end ? done(1, press(Key::of(KeyCode::esc))) : incomplete();
    const char second = s[1];
    if (second == '[') return parse_csi(s, at_end);
    if (second == 'O') return parse_ss3(s, at_end);
    if (second == ESC) {
        // Terminals that send Alt as an ESC prefix send Alt+Up as ESC ESC [ A: that is an
        // arrow. Anything else after the second ESC makes the first one an Esc key.
        const Parsed inner = parse_escape(s.substr(1), at_end);
        if (!inner.complete) return incomplete();
        const bool sequence = s.size() > 2 && (s[2] == '[' || s[2] == 'O') && inner.length > 2;
        if (sequence && !inner.starts_paste) return done(1 + inner.length, inner.event);
        return done(1, press(Key::of(KeyCode::esc)));
    }
    // ESC before a key is Alt+key, and Alt changes nothing in the game.
    const Parsed inner = parse(s.substr(1), at_end);
    if (!inner.complete) return incomplete();
    return done(1 + inner.length, inner.event);
}

Parsed parse(std::string_view s, bool at_end) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b == 0x1B) return parse_escape(s, at_end);
    if (b >= 0x80) return parse_utf8(s, at_end);
    // Some terminals send CR LF for Enter: one press, not two (two would buy twice).
    if (b == '\r' && s.size() > 1 && s[1] == '\n') return done(2, ascii_event(b));
    return done(1, ascii_event(b));
}

}  // namespace

InputEvent ascii_event(unsigned char b) {
    switch (b) {
        case '\r':
        case '\n': return press(Key::of(KeyCode::enter));
        case '\t': return press(Key::of(KeyCode::tab));
        case 0x7F:
        case 0x08:  // some terminals send BS for Backspace; Control+H is the same byte
            return press(Key::of(KeyCode::backspace));
        case 0x00:  // Control+Space or Control+@
            return press(Key::of(KeyCode::other), true);
        default: break;
    }
    if (b < 0x20) {
        // Control+letter arrives as the letter's code minus 0x60 (Control+C is 0x03), and
        // Control+\ ] ^ _ as 0x1C to 0x1F: the character is the byte plus 0x40, lower-cased
        // for letters.
        char32_t c = b + 0x40;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        return press(Key::character(c), true);
    }
    return press(Key::character(b));
}

void KeyDecoder::feed(std::string_view bytes, Instant now, std::vector<InputEvent>& out) {
    if (bytes.empty()) return;
    if (in_paste_) paste_last_byte_ = now;
    if (pending_.empty()) pending_since_ = now;
    pending_.append(bytes);
    const std::size_t before = pending_.size();
    decode(false, out);
    // Whatever is still kept back now began in this read at the earliest, unless nothing
    // at all was used.
    if (pending_.size() != before) pending_since_ = now;
    if (in_paste_) paste_last_byte_ = now;
}

void KeyDecoder::expire(Instant now, std::vector<InputEvent>& out) {
    const auto due = deadline();
    if (!due || now < *due) return;
    if (in_paste_) {
        // The paste never ended: it counts as ended, and what it held is dropped.
        in_paste_ = false;
        pending_.clear();
        out.push_back(InputEvent::of(EventKind::paste));
        return;
    }
    decode(true, out);
}

std::optional<Instant> KeyDecoder::deadline() const {
    if (in_paste_) return paste_last_byte_ + PASTE_WAIT;
    if (!pending_.empty()) return pending_since_ + SEQUENCE_WAIT;
    return std::nullopt;
}

void KeyDecoder::feed_paste(std::vector<InputEvent>& out) {
    const std::size_t end = pending_.find(PASTE_END);
    if (end != std::string::npos) {
        pending_.erase(0, end + PASTE_END.size());
        in_paste_ = false;
        out.push_back(InputEvent::of(EventKind::paste));
        return;
    }
    // Keep only what could be the start of the end marker: a paste can be any size.
    const std::size_t keep = std::min(pending_.size(), PASTE_END.size() - 1);
    pending_.erase(0, pending_.size() - keep);
}

void KeyDecoder::decode(bool at_end, std::vector<InputEvent>& out) {
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        if (in_paste_) {
            pending_.erase(0, pos);
            pos = 0;
            feed_paste(out);
            if (in_paste_) return;
            continue;
        }
        const Parsed p = parse(std::string_view(pending_).substr(pos), at_end);
        if (!p.complete) break;
        if (p.event) out.push_back(*p.event);
        pos += p.length;
        if (p.starts_paste) in_paste_ = true;
    }
    pending_.erase(0, pos);
}

}  // namespace ferrowyn
