// Turns the bytes a terminal sends into input events. Pure: bytes and the time they arrived
// go in, events come out; no clock and no file descriptor inside, so every split of a
// sequence across reads can be tested as a table.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/key.hpp"

namespace ferrowyn {

using Instant = std::chrono::steady_clock::time_point;

// One key press. Only the Control modifier is kept: it is the only one any decision uses
// (Shift is already in the character's case, Alt and the others change nothing).
struct KeyPress {
    Key code;
    bool control = false;
    friend constexpr bool operator==(const KeyPress&, const KeyPress&) = default;
};

enum class EventKind {
    key_press,
    key_release,  // also repeats, on terminals that report them as such
    resize,
    paste,  // a whole bracketed paste, its text dropped
    focus,
    mouse,
};

struct InputEvent {
    EventKind kind = EventKind::key_press;
    KeyPress key{};  // the key, for key_press and key_release

    static constexpr InputEvent press(KeyPress k) { return {EventKind::key_press, k}; }
    static constexpr InputEvent of(EventKind kind) { return {kind, {}}; }
    bool is_key_press() const { return kind == EventKind::key_press; }
    friend constexpr bool operator==(const InputEvent&, const InputEvent&) = default;
};

// The key of one byte below 0x80 as a terminal sends it: Enter, Tab, Backspace, a control
// character (Control+C is 'c' with Control) or a plain character.
InputEvent ascii_event(unsigned char b);

class KeyDecoder {
  public:
    // How long the rest of an escape sequence (or of a UTF-8 character) may take to arrive
    // after its first byte. Esc quits the game, so an arrow split across two reads must not
    // be taken for Esc; terminals send a key's sequence in one write, so the parts of a
    // split normally follow each other within a millisecond, even over ssh.
    static constexpr std::chrono::milliseconds SEQUENCE_WAIT{50};
    // A bracketed paste streams without pauses; if its end marker never comes (a terminal
    // that died mid-paste), typing must not stay swallowed for long.
    static constexpr std::chrono::milliseconds PASTE_WAIT{1000};

    // Decodes `bytes`, read at `now`, appending every complete event to `out`. An incomplete
    // sequence at the end is kept for the next call.
    void feed(std::string_view bytes, Instant now, std::vector<InputEvent>& out);

    // To call when no byte came in by `now`: once the wait of the bytes kept back is over,
    // they are decided as they stand (a lone ESC is the Esc key).
    void expire(Instant now, std::vector<InputEvent>& out);

    // When the bytes kept back will be decided, if there are any.
    std::optional<Instant> deadline() const;

  private:
    void decode(bool at_end, std::vector<InputEvent>& out);
    void feed_paste(std::vector<InputEvent>& out);

    std::string pending_;
    Instant pending_since_{};
    bool in_paste_ = false;
    Instant paste_last_byte_{};
};

}  // namespace ferrowyn
