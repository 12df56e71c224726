// Play-mode input through a POSIX pipe standing for the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "terminal/play.hpp"
#include "key_presses.hpp"

namespace ferrowyn {
namespace {

using test::ch;
using test::key;

// A pipe stands for the keyboard: what is written to it is readable at once.
class PipeInput : public testing::Test {
  protected:
    // pipe fills fds_ with the read end at index 0 and the write end at index 1.
    void SetUp() override { ASSERT_EQ(::pipe(fds_), 0); }
    void TearDown() override {
        ::close(fds_[0]);
        // A test may already have closed the write end and set it to -1; it is closed here only if
        // still open.
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    void type(const std::string& bytes) {
        // The whole string is expected in one write; a short write fails the test.
        ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int fds_[2] = {-1, -1};
};

TEST_F(PipeInput, NextKeyPressTakesOneEventPerCallAndDropsTheOthers) {
    Terminal terminal = Terminal::from_fds(fds_[0], fds_[1]);
    type(
        "\x1b[I"
        "\x1b[113;1:3u"
        "q"
        "\x1b[1;5A");
    std::vector<std::optional<KeyPress>> got;
    // Five calls for four events: each call takes at most one event and yields nullopt for focus
    // and release. The fifth call finds nothing and times out.
    for (int i = 0; i < 5; ++i) {
        auto press = next_key_press(terminal);
        ASSERT_TRUE(press.ok()) << press.error().describe();
        got.push_back(press.value());
    }
    const std::vector<std::optional<KeyPress>> expected = {
        std::nullopt,            // focus
        std::nullopt,            // release
        ch('q'),                 //
        key(KeyCode::up, true),  // control+up
        std::nullopt,            // nothing more: the time-out
    };
    EXPECT_EQ(got, expected);
}

TEST_F(PipeInput, EndOfInputIsAnError) {
    Terminal terminal = Terminal::from_fds(fds_[0], fds_[1]);
    ::close(fds_[1]);
    fds_[1] = -1;
    auto press = next_key_press(terminal);
    ASSERT_FALSE(press.ok());
    EXPECT_EQ(press.error().describe(), "terminal input closed");
}

TEST(IoError, DescribesTheSystemError) {
    // A non-zero code gives the system's text followed by the code in parentheses. The zero code
    // on the next line gives the message alone.
    EXPECT_EQ(os_error(EBADF).describe(), "Bad file descriptor (os error 9)");
    EXPECT_EQ((IoError{0, "terminal input closed"}).describe(), "terminal input closed");
}

}  // namespace
}  // namespace ferrowyn
