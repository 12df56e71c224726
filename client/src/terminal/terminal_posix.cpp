#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <vector>

#include "terminal/terminal.hpp"

#include "base/write_all.hpp"

namespace ferrowyn {

namespace {

// What the emergency restore needs, kept where a signal handler can reach it. The flags are
// lock-free atomics; `saved` is written only while `raw` is false, before it is set.
struct EmergencyState {
    std::atomic<int> input_fd{-1};
    std::atomic<int> output_fd{-1};
    std::atomic<bool> raw{false};
    std::atomic<bool> alternate_screen{false};
    std::atomic<bool> cursor_hidden{false};
    termios saved{};
    termios raw_attributes{};  // what play mode set, for taking it up again after a stop
    // What suspend_terminal undid, for resume_terminal to do again.
    std::atomic<bool> suspended_raw{false};
    std::atomic<bool> suspended_alternate_screen{false};
    std::atomic<bool> suspended_cursor{false};
};
EmergencyState emergency;

// SIGWINCH reaches the input loop through a self-pipe, so that a resize wakes poll() even
// when it lands just before the call (a flag alone would wait out the time-out).
int resize_pipe[2] = {-1, -1};

extern "C" void on_resize(int) {
    const int saved_errno = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: losing this byte loses nothing.
    if (::write(resize_pipe[1], &byte, 1) < 0) {
    }
    errno = saved_errno;
}

void watch_resizes() {
    static std::once_flag once;
    std::call_once(once, [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no resize events then
        resize_pipe[0] = fds[0];
        resize_pipe[1] = fds[1];
        struct sigaction action {};
        action.sa_handler = on_resize;
        sigemptyset(&action.sa_mask);
        // Blocking reads elsewhere (the log-in prompts) go on after a resize.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGWINCH, &action, nullptr);
    });
}

bool drain_resizes() {
    if (resize_pipe[0] < 0) return false;
    bool any = false;
    char buffer[64];
    while (::read(resize_pipe[0], buffer, sizeof buffer) > 0) any = true;
    return any;
}

}  // namespace

struct Terminal::Impl {
    int input_fd = -1;
    int output_fd = -1;
    std::string queued;
    KeyDecoder decoder;
    std::deque<InputEvent> events;
    std::optional<termios> saved;  // while in raw mode
};

Terminal::Terminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    watch_resizes();
}
Terminal::Terminal(Terminal&&) noexcept = default;
Terminal& Terminal::operator=(Terminal&&) noexcept = default;
Terminal::~Terminal() = default;

Terminal Terminal::standard() {
    return from_fds(STDIN_FILENO, STDOUT_FILENO);
}

Terminal Terminal::from_fds(int input_fd, int output_fd) {
    auto impl = std::make_unique<Impl>();
    impl->input_fd = input_fd;
    impl->output_fd = output_fd;
    return Terminal(std::move(impl));
}

Status Terminal::enable_raw_mode() {
    if (impl_->saved) return {};
    termios original{};
    if (::tcgetattr(impl_->input_fd, &original) != 0) return last_os_error();
    termios raw = original;
    // Input: bytes as typed.
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);   // Enter arrives as CR; we read CR and LF
    raw.c_iflag &= ~static_cast<tcflag_t>(INLCR);   // LF stays LF
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNCR);   // CR is not dropped
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Control+S and Control+Q are keys
    raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);  // all 8 bits: UTF-8
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT);  // a break sends no SIGINT
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK);
    raw.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    // Output: the frame writes CR LF itself and must reach the screen byte for byte.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Local modes.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing typed appears on screen
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHONL);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // no line editing, key by key
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);    // Control+C, Z and \ are keys, not signals
    raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Control+V and Control+O are keys
    // Eight-bit characters without parity.
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read returns as soon as one byte is there; we only read after poll() said so.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    // Known to the emergency path before the change, so that it can undo even a change
    // that half happened.
    emergency.saved = original;
    emergency.raw_attributes = raw;
    emergency.input_fd.store(impl_->input_fd);
    emergency.raw.store(true);
    if (::tcsetattr(impl_->input_fd, TCSANOW, &raw) != 0) {
        const IoError error = last_os_error();
        emergency.raw.store(false);
        return error;
    }
    impl_->saved = original;
    // A resize before this point belongs to what came before (the log-in prompts), not to
    // the input that starts now.
    drain_resizes();
    return {};
}

Status Terminal::disable_raw_mode() {
    if (!impl_->saved) return {};
    if (::tcsetattr(impl_->input_fd, TCSANOW, &*impl_->saved) != 0) return last_os_error();
    impl_->saved.reset();
    emergency.raw.store(false);
    return {};
}

bool Terminal::raw_mode() const {
    return impl_->saved.has_value();
}

Status Terminal::enter_alternate_screen() {
    emergency.output_fd.store(impl_->output_fd);
    emergency.alternate_screen.store(true);
    return write(ENTER_ALTERNATE_SCREEN);
}

Status Terminal::leave_alternate_screen() {
    emergency.alternate_screen.store(false);
    return write(LEAVE_ALTERNATE_SCREEN);
}

Status Terminal::hide_cursor() {
    emergency.output_fd.store(impl_->output_fd);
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
    const int error = write_all(impl_->output_fd, impl_->queued.data(), impl_->queued.size());
    impl_->queued.clear();
    if (error != 0) return os_error(error);
    return {};
}

Result<std::optional<InputEvent>> Terminal::next_event(std::optional<std::chrono::milliseconds> timeout) {
    using Clock = std::chrono::steady_clock;
    std::optional<Instant> until;
    if (timeout) until = Clock::now() + *timeout;
    std::vector<InputEvent> decoded;
    char buffer[4096];
    for (;;) {
        if (!impl_->events.empty()) {
            const InputEvent event = impl_->events.front();
            impl_->events.pop_front();
            return std::optional<InputEvent>(event);
        }
        // Wake for the caller's time-out or for the decoder's, whichever comes first.
        std::optional<Instant> wake = until;
        if (const auto due = impl_->decoder.deadline()) wake = wake ? std::min(*wake, *due) : *due;
        int wait_ms = -1;
        if (wake) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
            wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{impl_->input_fd, POLLIN, 0}, {resize_pipe[0], POLLIN, 0}};
        const nfds_t count = resize_pipe[0] >= 0 ? 2 : 1;
        const int ready = ::poll(fds, count, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return last_os_error();
        }
        const Instant now = Clock::now();
        decoded.clear();
        if (count == 2 && (fds[1].revents & POLLIN) != 0 && drain_resizes()) {
            decoded.push_back(InputEvent::of(EventKind::resize));
        }
        if ((fds[0].revents & POLLNVAL) != 0) return os_error(EBADF);
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(impl_->input_fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno != EINTR && errno != EAGAIN) return last_os_error();
            } else if (n == 0) {
                // The terminal is gone (hang-up, or input that was never a terminal): no key
                // will ever come, and polling on would spin.
                return IoError{0, "terminal input closed", ErrorKind::unexpected_end};
            } else {
                impl_->decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), now, decoded);
            }
        } else if (ready == 0) {
            impl_->decoder.expire(now, decoded);
        }
        impl_->events.insert(impl_->events.end(), decoded.begin(), decoded.end());
        // Checked after reads too: a stream of bytes that make no event (a long paste) must
        // not hold the caller past its time-out.
        if (impl_->events.empty() && until && now >= *until) {
            return std::optional<InputEvent>();
        }
    }
}

void suspend_terminal() noexcept {
    const int out = emergency.output_fd.load();
    if (emergency.cursor_hidden.exchange(false)) {
        emergency.suspended_cursor.store(true);
        if (out >= 0) write_all(out, SHOW_CURSOR.data(), SHOW_CURSOR.size());
    }
    if (emergency.alternate_screen.exchange(false)) {
        emergency.suspended_alternate_screen.store(true);
        if (out >= 0) write_all(out, LEAVE_ALTERNATE_SCREEN.data(), LEAVE_ALTERNATE_SCREEN.size());
    }
    if (emergency.raw.exchange(false)) {
        emergency.suspended_raw.store(true);
        ::tcsetattr(emergency.input_fd.load(), TCSANOW, &emergency.saved);
    }
}

void resume_terminal(ResumeWhat what) noexcept {
    const bool again = what == ResumeWhat::all_of_play_mode;
    bool resumed = false;
    if (emergency.suspended_raw.exchange(false) || (again && emergency.raw.load())) {
        // The shell may have put its own attributes in place while the game was stopped.
        ::tcsetattr(emergency.input_fd.load(), TCSANOW, &emergency.raw_attributes);
        emergency.raw.store(true);
        resumed = true;
    }
    const int out = emergency.output_fd.load();
    if (emergency.suspended_alternate_screen.exchange(false) || (again && emergency.alternate_screen.load())) {
        if (out >= 0) write_all(out, ENTER_ALTERNATE_SCREEN.data(), ENTER_ALTERNATE_SCREEN.size());
        emergency.alternate_screen.store(true);
        resumed = true;
    }
    if (emergency.suspended_cursor.exchange(false) || (again && emergency.cursor_hidden.load())) {
        if (out >= 0) write_all(out, HIDE_CURSOR.data(), HIDE_CURSOR.size());
        emergency.cursor_hidden.store(true);
        resumed = true;
    }
    // The screen was given back blank (or scribbled on by others): the input wait wakes at once
    // as for a resize, and the turn that follows draws the whole frame.
    if (resumed && resize_pipe[1] >= 0) {
        const int saved_errno = errno;
        const char byte = 1;
        if (::write(resize_pipe[1], &byte, 1) < 0) {
        }
        errno = saved_errno;
    }
}

void emergency_restore_terminal() noexcept {
    const int out = emergency.output_fd.load();
    if (emergency.cursor_hidden.exchange(false) && out >= 0) {
        write_all(out, SHOW_CURSOR.data(), SHOW_CURSOR.size());
    }
    if (emergency.alternate_screen.exchange(false) && out >= 0) {
        write_all(out, LEAVE_ALTERNATE_SCREEN.data(), LEAVE_ALTERNATE_SCREEN.size());
    }
    if (emergency.raw.exchange(false)) {
        ::tcsetattr(emergency.input_fd.load(), TCSANOW, &emergency.saved);
    }
}

}  // namespace ferrowyn
