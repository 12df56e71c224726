// The platform side of the terminal: raw mode, the few escape sequences play mode needs,
// input events with a time-out, and an emergency restore for signal handlers.
// POSIX: terminal_posix.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "terminal/key_decoder.hpp"
#include "terminal/output.hpp"
#include "base/result.hpp"

namespace ferrowyn {

inline constexpr std::string_view ENTER_ALTERNATE_SCREEN = "\x1b[?1049h";
inline constexpr std::string_view LEAVE_ALTERNATE_SCREEN = "\x1b[?1049l";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
inline constexpr std::string_view CLEAR_UNTIL_END_OF_LINE = "\x1b[K";
inline constexpr std::string_view CLEAR_FROM_CURSOR_DOWN = "\x1b[J";

// One terminal: an input to read events from and an output to write to. Writes are queued
// and sent by flush, so a frame leaves in one piece. Only the main thread uses it.
//
// Destroying a Terminal changes nothing on the terminal: leaving raw mode is explicit, and
// emergency_restore_terminal is the way back on error and signal paths.
class Terminal final : public Output {
  public:
    // The process's standard input and standard output.
    static Terminal standard();
    // Any pair of descriptors (a pseudo-terminal, a pipe): tests, and tools that drive the
    // game through something other than the standard streams.
    static Terminal from_fds(int input_fd, int output_fd);

    Terminal(Terminal&&) noexcept;
    Terminal& operator=(Terminal&&) noexcept;
    ~Terminal() override;

    // Key-by-key input without echo; Control+C, Control+Z and Control+\ arrive as keys.
    // The attributes in force before are remembered and put back exactly by
    // disable_raw_mode. Enabling twice keeps the first remembered attributes.
    Status enable_raw_mode();
    Status disable_raw_mode();
    bool raw_mode() const;

    // Queue the sequence; the emergency restore knows what to undo.
    Status enter_alternate_screen();
    Status leave_alternate_screen();
    Status hide_cursor();
    Status show_cursor();

    Status write(std::string_view bytes) override;
    Status flush() override;

    // The next input event, waiting at most `timeout` (as long as needed without one).
    // Returns none when the time-out expires first. Consumes one event: the others read
    // along with it wait for the next calls. A resize of the terminal is an event.
    Result<std::optional<InputEvent>> next_event(std::optional<std::chrono::milliseconds> timeout);

  private:
    struct Impl;
    explicit Terminal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Puts the terminal back in the state it had before play mode: shows the cursor, leaves the
// alternate screen and restores the remembered attributes, each only if it was changed.
// Async-signal-safe (write(2) and tcsetattr only), for the handlers of SIGTERM and SIGHUP
// and for error paths; a second call does nothing.
void emergency_restore_terminal() noexcept;

// Job control. Before the process stops: the terminal is put back as for the emergency
// restore, remembering what was undone. When it continues: what was undone is done again
// (`suspended_only`), or, after a stop that gave no notice (SIGSTOP), the whole of play mode
// is applied again (`all_of_play_mode`), since the shell may have reset the terminal
// meanwhile. Either way the next input wait wakes at once, as for a resize, so the main loop
// redraws the whole frame. Async-signal-safe; nothing happens outside play mode.
enum class ResumeWhat { suspended_only, all_of_play_mode };
void suspend_terminal() noexcept;
void resume_terminal(ResumeWhat what) noexcept;

}  // namespace ferrowyn
