/*
 * Tests the play-mode pieces that need no real terminal. key_command sorts key presses into quit,
 * logout or a game key. draw_frame writes a frame of lines to a MemoryOutput. ScreenModel replays
 * draw_frame's bytes, so a test can check what a sequence of frames leaves on screen.
 */
#include "terminal/play.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_presses.hpp"

namespace ferrowyn {
namespace {

using test::ch;
using test::key;

TEST(KeyCommand, ClassifiesEveryRow) {
    struct Row {
        const char* name;
        KeyPress press;
        KeyCommand expected;
    };
    // Quit takes lower-case q with or without Control, Control+c, and Esc with or without Control.
    // Logout takes lower-case x with or without Control. Upper case, c without Control, other
    // Control letters and every named key fall through to game_key.
    const Row rows[] = {
        {"control+c", ch('c', true), KeyCommand::quit},
        {"q", ch('q'), KeyCommand::quit},
        {"control+q", ch('q', true), KeyCommand::quit},
        {"Esc", key(KeyCode::esc), KeyCommand::quit},
        {"control+Esc", key(KeyCode::esc, true), KeyCommand::quit},
        {"x", ch('x'), KeyCommand::logout},
        {"control+x", ch('x', true), KeyCommand::logout},
        {"Q is a game key", ch('Q'), KeyCommand::game_key},
        {"X is a game key", ch('X'), KeyCommand::game_key},
        {"c without control", ch('c'), KeyCommand::game_key},
        {"control+C upper case", ch('C', true), KeyCommand::game_key},
        {"control+v", ch('v', true), KeyCommand::game_key},
        {"control+up", key(KeyCode::up, true), KeyCommand::game_key},
        {"Tab", key(KeyCode::tab), KeyCommand::game_key},
        {"Enter", key(KeyCode::enter), KeyCommand::game_key},
        {"Backspace", key(KeyCode::backspace), KeyCommand::game_key},
        {"ignored key (Shift+Tab)", key(KeyCode::other), KeyCommand::game_key},
        {"1", ch('1'), KeyCommand::game_key},
    };
    // The row name points at the failing row.
    for (const auto& row : rows) EXPECT_EQ(key_command(row.press), row.expected) << row.name;
}

// Just enough of a terminal to see what a sequence of frames leaves on screen: printing,
// CR, LF, cursor position, clear to end of line, clear below; colours are ignored.
class ScreenModel {
  public:
    void apply(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b') {
                // Every escape is read as ESC [ params final: parameters start two bytes on, and
                // the first byte in 0x40..0x7E ends them. For example, ESC [ 1 ; 1 H gives params
                // "1;1" and final H.
                std::size_t j = i + 2;
                while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
                const std::string params = bytes.substr(i + 2, j - i - 2);
                control(params, bytes[j]);
                // The loop's increment then steps past the final byte.
                i = j;
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                ++row_;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                cell(row_, column_++) = std::string(1, c);
            } else {
                cell(row_, column_ - 1) += c;  // continuation byte of the previous character
            }
        }
    }
    // Trailing spaces of each row and empty rows at the end are dropped, so a cleared tail
    // compares equal to no tail.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : grid_) {
            std::string line;
            for (const auto& c : r) line += c;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out.push_back(line);
        }
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    }

  private:
    // Grows the grid on demand, padding with single spaces, so a write far right of a row leaves
    // blanks before it.
    std::string& cell(std::size_t r, std::size_t c) {
        if (grid_.size() <= r) grid_.resize(r + 1);
        if (grid_[r].size() <= c) grid_[r].resize(c + 1, " ");
        return grid_[r][c];
    }
    void control(const std::string& params, char final) {
        // H takes a 1-based row;column, so 1;1 is row 0, column 0.
        if (final == 'H') {
            const auto semi = params.find(';');
            row_ = std::stoul(params.substr(0, semi)) - 1;
            column_ = std::stoul(params.substr(semi + 1)) - 1;
        } else if (final == 'K') {
            if (row_ < grid_.size() && grid_[row_].size() > column_) grid_[row_].resize(column_);
        } else if (final == 'J') {
            if (row_ < grid_.size()) {
                if (grid_[row_].size() > column_) grid_[row_].resize(column_);
                grid_.resize(row_ + 1);
            }
        }
    }

    std::vector<std::vector<std::string>> grid_;
    std::size_t row_ = 0, column_ = 0;
};

// A frame starts with a move to the top left and ends each line with clear to end of line. Lines
// are joined by CR LF, with none after the last, and the frame ends with clear below. Escape
// sequences inside lines pass through unchanged, and there is exactly one flush per frame.
TEST(DrawFrame, WritesTheExactBytesAndFlushes) {
    MemoryOutput out;
    ASSERT_TRUE(draw_frame(out, {"one", "\x1b[1mtwo\x1b[0m", "trois é"}));
    EXPECT_EQ(out.bytes,
              "\x1b[1;1H"
              "one\x1b[K\r\n"
              "\x1b[1mtwo\x1b[0m\x1b[K\r\n"
              "trois é\x1b[K"
              "\x1b[J");
    EXPECT_EQ(out.flushes, 1u);
}

TEST(DrawFrame, AShorterFrameLeavesNothingOfALongerOne) {
    MemoryOutput out;
    ASSERT_TRUE(draw_frame(out, {"a long first line", "second", "third", "fourth"}));
    // Marks where the second frame's bytes start.
    const std::size_t first = out.bytes.size();
    ASSERT_TRUE(draw_frame(out, {"short", "2nd"}));
    // No full-screen clear: only the cursor move, line clears and the clear below.
    EXPECT_EQ(out.bytes.substr(first), "\x1b[1;1Hshort\x1b[K\r\n2nd\x1b[K\x1b[J");

    ScreenModel screen;
    // The model replays both frames. Clear to end of line and clear below must remove what the
    // longer first frame left.
    screen.apply(out.bytes);
    EXPECT_EQ(screen.lines(), (std::vector<std::string>{"short", "2nd"}));
}

}  // namespace
}  // namespace ferrowyn
