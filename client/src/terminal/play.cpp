/*
 * Sets the terminal up for play and puts it back, writes each frame, and turns input into
 * commands. begin_play_screen and end_play_screen run their steps in mirrored order and stop at
 * the first failed step. draw_frame builds the whole frame as one string before a single write and
 * flush. next_key_press reduces one polled event to an optional key press, which key_command then
 * sorts into quit, logout or a key for the game.
 */
#include "terminal/play.hpp"

namespace ferrowyn {

namespace {

constexpr std::string_view MOVE_TO_TOP_LEFT = "\x1b[1;1H";

}  // namespace

Status begin_play_screen(Terminal& terminal) {
    if (Status s = terminal.enable_raw_mode(); !s) return s;
    if (Status s = terminal.enter_alternate_screen(); !s) return s;
    if (Status s = terminal.hide_cursor(); !s) return s;
    return terminal.flush();
}

Status end_play_screen(Terminal& terminal) {
    if (Status s = terminal.show_cursor(); !s) return s;
    if (Status s = terminal.leave_alternate_screen(); !s) return s;
    if (Status s = terminal.flush(); !s) return s;
    return terminal.disable_raw_mode();
}

Status draw_frame(Output& output, const std::vector<std::string>& lines) {
    // One write for the whole frame: the terminal never shows half of it.
    std::string frame;
    // Each line counts 2 bytes for CR LF even though the first line has none. For two 10-byte
    // lines: 6 + 3 + 2 × (10 + 2 + 3) = 39 reserved, against 37 written.
    std::size_t size = MOVE_TO_TOP_LEFT.size() + CLEAR_FROM_CURSOR_DOWN.size();
    for (const auto& line : lines) size += line.size() + 2 + CLEAR_UNTIL_END_OF_LINE.size();
    frame.reserve(size);
    frame.append(MOVE_TO_TOP_LEFT);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // No CR LF after the last line, so the cursor stays at its end and CLEAR_FROM_CURSOR_DOWN
        // clears from there.
        if (i > 0) frame.append("\r\n");
        frame.append(lines[i]);
        frame.append(CLEAR_UNTIL_END_OF_LINE);
    }
    frame.append(CLEAR_FROM_CURSOR_DOWN);
    if (Status s = output.write(frame); !s) return s;
    return output.flush();
}

Result<std::optional<KeyPress>> next_key_press(Terminal& terminal) {
    auto event = terminal.next_event(POLL_TIMEOUT);
    if (!event) return event.error();
    if (event.value() && event.value()->is_key_press()) {
        return std::optional<KeyPress>(event.value()->key);
    }
    // Both a time-out and a non-key event come back as an empty optional.
    return std::optional<KeyPress>();
}

KeyCommand key_command(const KeyPress& press) {
    const Key& key = press.code;
    const bool character = key.code == KeyCode::character;
    // Control is only checked for 'c'. Control+q and Control+x still match the plain checks below.
    if (press.control && character && key.ch == U'c') return KeyCommand::quit;
    if ((character && key.ch == U'q') || key.code == KeyCode::esc) return KeyCommand::quit;
    if (character && key.ch == U'x') return KeyCommand::logout;
    return KeyCommand::game_key;
}

}  // namespace ferrowyn
