// Play mode: the terminal while the game runs (raw mode, alternate screen, hidden cursor),
// one frame written in place per turn, and the keys that reach the game.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "terminal/key_decoder.hpp"
#include "terminal/output.hpp"
#include "base/result.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {

// The longest wait for a key in one turn of the main loop: it paces production and redraw.
inline constexpr std::chrono::milliseconds POLL_TIMEOUT{100};

enum class KeyCommand { quit, logout, game_key };
enum class ExitKind { quit, logout };

// Raw mode, alternate screen, hidden cursor, flush. A failure leaves the steps already done.
Status begin_play_screen(Terminal& terminal);
// Cursor shown, normal screen, flush, then the attributes of before raw mode. A failure
// skips the remaining steps.
Status end_play_screen(Terminal& terminal);

// Writes one frame over the previous one: no clear of the whole screen (no flicker), each
// line cleared to its end, and everything below the last line cleared, so a shorter frame
// leaves nothing of a longer one. Flushes.
Status draw_frame(Output& output, const std::vector<std::string>& lines);

// Waits at most POLL_TIMEOUT and consumes at most one event: a key press is returned, any
// other event (release, resize, focus, mouse, paste) is dropped and gives none.
Result<std::optional<KeyPress>> next_key_press(Terminal& terminal);

// "q", Esc and Control+"c" quit, "x" logs out; every other key is for the game.
KeyCommand key_command(const KeyPress& press);

}  // namespace ferrowyn
