// Play mode on a real pseudo-terminal: the attributes it changes and puts back, the bytes it
// sends, and the events it reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "terminal/play.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;

bool same_attributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

class PseudoTerminal : public testing::Test {
  protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        // Attributes that differ from what raw mode sets and from a fresh terminal's, so that
        // putting back "some sane mode" would not pass for putting back these.
        termios t{};
        ASSERT_EQ(::tcgetattr(slave_, &t), 0);
        t.c_iflag |= IXANY | IUTF8;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        t.c_cc[VINTR] = 0x07;
        t.c_cc[VMIN] = 3;
        t.c_cc[VTIME] = 7;
        ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &t), 0);
        ASSERT_EQ(::tcgetattr(slave_, &original_), 0);
    }
    void TearDown() override {
        emergency_restore_terminal();  // forget this terminal whatever the test did
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    termios attributes() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(slave_, &t), 0);
        return t;
    }

    // What the program wrote to the terminal: waits (generously, the pseudo-terminal hands
    // bytes over asynchronously) for `expected`'s length, then takes whatever else is there.
    std::string screen_bytes(std::string_view expected = {}) const {
        std::string bytes;
        char buffer[4096];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, bytes.size() < expected.size() ? 5000 : 100) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }

    void type(const std::string& bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int master_ = -1;
    int slave_ = -1;
    termios original_{};
};

TEST_F(PseudoTerminal, PlayModeIsRawAndLeavesTheAttributesExactlyAsTheyWere) {
    Terminal terminal = Terminal::from_fds(slave_, slave_);
    ASSERT_TRUE(begin_play_screen(terminal));
    const termios raw = attributes();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 1);
    EXPECT_EQ(screen_bytes("\x1b[?1049h\x1b[?25l"), "\x1b[?1049h\x1b[?25l");

    ASSERT_TRUE(draw_frame(terminal, {"abc", "def"}));
    const std::string frame = "\x1b[1;1Habc\x1b[K\r\ndef\x1b[K\x1b[J";
    EXPECT_EQ(screen_bytes(frame), frame);

    ASSERT_TRUE(end_play_screen(terminal));
    EXPECT_EQ(screen_bytes("\x1b[?25h\x1b[?1049l"), "\x1b[?25h\x1b[?1049l");
    EXPECT_TRUE(same_attributes(attributes(), original_));
    EXPECT_FALSE(terminal.raw_mode());
}

TEST_F(PseudoTerminal, EmergencyRestoreUndoesPlayModeOnce) {
    Terminal terminal = Terminal::from_fds(slave_, slave_);
    ASSERT_TRUE(begin_play_screen(terminal));
    screen_bytes("\x1b[?1049h\x1b[?25l");
    emergency_restore_terminal();
    EXPECT_EQ(screen_bytes("\x1b[?25h\x1b[?1049l"), "\x1b[?25h\x1b[?1049l");
    EXPECT_TRUE(same_attributes(attributes(), original_));
    // Nothing is left to undo.
    emergency_restore_terminal();
    EXPECT_EQ(screen_bytes(), "");
}

TEST_F(PseudoTerminal, RawModeReadsKeysAsTyped) {
    Terminal terminal = Terminal::from_fds(slave_, slave_);
    ASSERT_TRUE(terminal.enable_raw_mode());
    ASSERT_TRUE(terminal.enable_raw_mode());  // twice keeps the attributes of before
    // Control+C is a key, Enter is CR, and an arrow is one event.
    type("\x03\r\x1b[A");
    const KeyPress expected[] = {
        {Key::character('c'), true}, {Key::of(KeyCode::enter), false}, {Key::of(KeyCode::up), false}};
    for (const auto& want : expected) {
        auto event = terminal.next_event(5s);
        ASSERT_TRUE(event.ok()) << event.error().describe();
        ASSERT_TRUE(event.value().has_value());
        EXPECT_EQ(*event.value(), InputEvent::press(want));
    }
    EXPECT_EQ(screen_bytes(), "");  // no echo
    ASSERT_TRUE(terminal.disable_raw_mode());
    EXPECT_TRUE(same_attributes(attributes(), original_));
}

TEST_F(PseudoTerminal, LoneEscIsDecidedWithinTheWait) {
    Terminal terminal = Terminal::from_fds(slave_, slave_);
    ASSERT_TRUE(terminal.enable_raw_mode());
    type("\x1b");
    auto event = terminal.next_event(5s);
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(event.value().has_value());
    EXPECT_EQ(*event.value(), InputEvent::press({Key::of(KeyCode::esc), false}));
}

TEST_F(PseudoTerminal, ResizeIsAnEventOnlyOnceRawModeIsOn) {
    Terminal terminal = Terminal::from_fds(slave_, slave_);
    ::raise(SIGWINCH);  // before raw mode: belongs to whatever came before
    ASSERT_TRUE(terminal.enable_raw_mode());
    auto none = terminal.next_event(20ms);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());

    ::raise(SIGWINCH);
    auto event = terminal.next_event(5s);
    ASSERT_TRUE(event.ok());
    ASSERT_TRUE(event.value().has_value());
    EXPECT_EQ(event.value()->kind, EventKind::resize);
}

TEST(Terminal, RawModeOnSomethingElseThanATerminalFails) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Terminal terminal = Terminal::from_fds(fds[0], fds[1]);
    const Status status = begin_play_screen(terminal);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ENOTTY);
    EXPECT_FALSE(terminal.raw_mode());
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(Terminal, FailedWriteIsReported) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Writing to a pipe without reader raises SIGPIPE unless it is ignored.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    Terminal terminal = Terminal::from_fds(fds[1], fds[1]);
    const Status status = draw_frame(terminal, {"x"});
    ::sigaction(SIGPIPE, &previous, nullptr);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, EPIPE);
    ::close(fds[1]);
}

}  // namespace
}  // namespace ferrowyn
