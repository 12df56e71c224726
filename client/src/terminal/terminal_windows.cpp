// The Windows console as a Terminal: key records from ReadConsoleInputW (releases dropped),
// output through WriteConsoleW with virtual-terminal processing, so the same escape
// sequences as on other platforms draw the screen, and both console modes put back exactly.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <deque>

#include "base/win32_text.hpp"
#include "terminal/console_keys.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {

namespace {

// What the emergency restore needs, reachable from the console control handler's thread.
struct EmergencyState {
    std::atomic<HANDLE> input{nullptr};
    std::atomic<HANDLE> output{nullptr};
    std::atomic<bool> raw{false};
    std::atomic<DWORD> saved_input_mode{0};
    std::atomic<DWORD> saved_output_mode{0};
    std::atomic<bool> alternate_screen{false};
    std::atomic<bool> cursor_hidden{false};
};
EmergencyState emergency;

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Every byte of UTF-8 text to the console as UTF-16, or to a file or pipe as it is.
bool write_all(HANDLE output, std::string_view bytes) {
    if (bytes.empty()) return true;
    if (is_console(output)) return write_console(output, bytes);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(output, bytes.data(), chunk, &written, nullptr)) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

constexpr DWORD RAW_INPUT_OFF = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT;

}  // namespace

struct Terminal::Impl {
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE output = INVALID_HANDLE_VALUE;
    std::string queued;
    ConsoleKeyReader keys;
    std::deque<InputEvent> events;
    bool raw = false;
    DWORD saved_input_mode = 0;
    DWORD saved_output_mode = 0;
};

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

Terminal Terminal::standard() {
    auto impl = std::make_unique<Impl>();
    impl->input = GetStdHandle(STD_INPUT_HANDLE);
    impl->output = GetStdHandle(STD_OUTPUT_HANDLE);
    return Terminal(std::move(impl));
}

Terminal Terminal::from_fds(int input_fd, int output_fd) {
    auto impl = std::make_unique<Impl>();
    impl->input = reinterpret_cast<HANDLE>(_get_osfhandle(input_fd));
    impl->output = reinterpret_cast<HANDLE>(_get_osfhandle(output_fd));
    return Terminal(std::move(impl));
}

Status Terminal::enable_raw_mode() {
    if (impl_->raw) return {};
    DWORD input_mode = 0;
    DWORD output_mode = 0;
    if (!GetConsoleMode(impl_->input, &input_mode)) return last_os_error();
    if (!GetConsoleMode(impl_->output, &output_mode)) return last_os_error();

    // Known to the emergency path before the change, so that it can undo even a change that
    // half happened.
    emergency.input.store(impl_->input);
    emergency.output.store(impl_->output);
    emergency.saved_input_mode.store(input_mode);
    emergency.saved_output_mode.store(output_mode);
    emergency.raw.store(true);

    // Key by key without echo; Control+C arrives as a key; resizes arrive as events.
    const DWORD raw_input = (input_mode & ~RAW_INPUT_OFF) | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;
    // The frame's escape sequences are interpreted, and its CR LF is written as it stands.
    const DWORD raw_output = output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    if (!SetConsoleMode(impl_->input, raw_input) ||
        (!SetConsoleMode(impl_->output, raw_output | DISABLE_NEWLINE_AUTO_RETURN) &&
         !SetConsoleMode(impl_->output, raw_output))) {
        const IoError error = last_os_error();
        SetConsoleMode(impl_->input, input_mode);
        SetConsoleMode(impl_->output, output_mode);
        emergency.raw.store(false);
        return error;
    }
    impl_->saved_input_mode = input_mode;
    impl_->saved_output_mode = output_mode;
    impl_->raw = true;
    // Keys typed before play mode (the log-in's Enter) belong to what came before.
    FlushConsoleInputBuffer(impl_->input);
    return {};
}

Status Terminal::disable_raw_mode() {
    if (!impl_->raw) return {};
    const bool input_ok = SetConsoleMode(impl_->input, impl_->saved_input_mode) != 0;
    const bool output_ok = SetConsoleMode(impl_->output, impl_->saved_output_mode) != 0;
    if (!input_ok || !output_ok) return last_os_error();
    impl_->raw = false;
    emergency.raw.store(false);
    return {};
}

bool Terminal::raw_mode() const {
    return impl_->raw;
}

Status Terminal::enter_alternate_screen() {
    emergency.output.store(impl_->output);
    emergency.alternate_screen.store(true);
    return write(ENTER_ALTERNATE_SCREEN);
}

Status Terminal::leave_alternate_screen() {
    emergency.alternate_screen.store(false);
    return write(LEAVE_ALTERNATE_SCREEN);
}

Status Terminal::hide_cursor() {
    emergency.output.store(impl_->output);
    emergency.cursor_hidden.store(true);
    return write(HIDE_CURSOR);
}

Status Terminal::show_cursor() {
    emergency.cursor_hidden.store(false);
    return write(SHOW_CURSOR);
}

Status Terminal::write(std::string_view bytes) {
    impl_->queued.append(bytes);
    return {};
}

Status Terminal::flush() {
    const bool ok = write_all(impl_->output, impl_->queued);
    impl_->queued.clear();
    if (!ok) return last_os_error();
    return {};
}

Result<std::optional<InputEvent>> Terminal::next_event(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> until;
    if (timeout) until = Clock::now() + *timeout;
    if (!is_console(impl_->input)) return IoError{0, "terminal input closed"};
    INPUT_RECORD records[64];
    for (;;) {
        if (!impl_->events.empty()) {
            const InputEvent event = impl_->events.front();
            impl_->events.pop_front();
            return std::optional<InputEvent>(event);
        }
        DWORD wait_ms = INFINITE;
        if (until) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
            wait_ms = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        const DWORD waited = WaitForSingleObject(impl_->input, wait_ms);
        if (waited == WAIT_TIMEOUT) return std::optional<InputEvent>();
        if (waited != WAIT_OBJECT_0) return last_os_error();
        DWORD count = 0;
        if (!ReadConsoleInputW(impl_->input, records, static_cast<DWORD>(std::size(records)), &count)) {
            return last_os_error();
        }
        for (DWORD i = 0; i < count; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                impl_->events.push_back(InputEvent::of(EventKind::resize));
                continue;
            }
            if (record.EventType != KEY_EVENT) continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            const ConsoleKeyRecord console_key{key.bKeyDown != 0, key.wVirtualKeyCode,
                                               static_cast<char16_t>(key.uChar.UnicodeChar),
                                               (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0,
                                               (key.dwControlKeyState & SHIFT_PRESSED) != 0};
            const std::optional<InputEvent> event = impl_->keys.read(console_key);
            // Releases are dropped here: the game acts on presses, and a release would only
            // wake the loop for nothing. A held key repeats as separate presses.
            if (!event || !event->is_key_press()) continue;
            for (WORD n = std::max<WORD>(key.wRepeatCount, 1); n > 0; --n) impl_->events.push_back(*event);
        }
        if (impl_->events.empty() && until && Clock::now() >= *until) return std::optional<InputEvent>();
    }
}

void emergency_restore_terminal() noexcept {
    const HANDLE output = emergency.output.load();
    if (emergency.cursor_hidden.exchange(false) && output != nullptr) {
        write_all(output, SHOW_CURSOR);
    }
    if (emergency.alternate_screen.exchange(false) && output != nullptr) {
        write_all(output, LEAVE_ALTERNATE_SCREEN);
    }
    if (emergency.raw.exchange(false)) {
        SetConsoleMode(emergency.input.load(), emergency.saved_input_mode.load());
        SetConsoleMode(output, emergency.saved_output_mode.load());
    }
}

// The Windows console has no job control: a program is never stopped and continued under it.
void suspend_terminal() noexcept {}
void resume_terminal(ResumeWhat) noexcept {}

}  // namespace ferrowyn
