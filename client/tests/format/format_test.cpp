/*
 * Checks the text helpers the screen is drawn with: the progress bar, colour and bold sequences
 * and their palette codes, the NO_COLOR switch, and the number formats fmt_f64, fmt_fixed and
 * fmt_02. It also checks padding that counts characters rather than bytes. Expected values are
 * written out in full or built with repeat, and the fmt_f64 expectations are also read back with
 * strtod so they round-trip. NO_COLOR is checked in a child process because it is read once per
 * process.
 */
#include "terminal/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/test_support.hpp"

namespace ferrowyn {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Builds the expected bar from its two glyphs; n of 0 gives an empty string.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Full cells are fraction times width, truncated and held within 0 and width. For example, 0.25 ×
// 30 = 7.5 gives 7 and 0.999 × 40 = 39.96 gives 39. A fraction of 2 or infinity fills the whole
// bar, while negative values and NaN leave it empty. A width of 0 gives an empty bar.
TEST(ProgressBar, FillsByTruncation) {
    struct Case {
        double fraction;
        std::size_t width;
        std::size_t full;
    };
    const Case cases[] = {
        {0.5, 10, 5}, {0.99, 10, 9}, {0.25, 30, 7}, {-1, 30, 0},  {2, 10, 10},          {0.999, 40, 39},
        {1, 40, 40},  {0, 5, 0},     {INF, 3, 3},   {-INF, 3, 0}, {std::nan(""), 8, 0}, {0.7, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fraction << " x " << c.width);
        std::string bar = progress_bar(c.fraction, c.width);
        // Every row has full no larger than width, so the unsigned subtraction cannot wrap.
        EXPECT_EQ(bar, repeat("█", c.full) + repeat("░", c.width - c.full));
        // Each glyph takes several UTF-8 bytes, so the bar's width is checked in characters, not
        // bytes.
        EXPECT_EQ(char_count(bar), c.width);
    }
}

// The background sequence comes before the foreground, then bold. A bold text ends with the full
// reset 0m. Without bold, each colour that was set gets its own end, 49m for the background and
// 39m for the foreground. An empty style returns the text untouched.
TEST(Styled, SequencesInOrderAndMatchingEnd) {
    EXPECT_EQ(styled("x", TextStyle{}), "x");
    EXPECT_EQ(styled("Or", TextStyle{Color::yellow, std::nullopt, true}), "\x1b[38;5;11m\x1b[1mOr\x1b[0m");
    EXPECT_EQ(styled("gris", Color::dark_grey), "\x1b[38;5;8mgris\x1b[39m");
    EXPECT_EQ(styled("sel", TextStyle{Color::black, Color::yellow, false}),
              "\x1b[48;5;11m\x1b[38;5;0msel\x1b[49m\x1b[39m");
    EXPECT_EQ(styled("b", TextStyle{std::nullopt, Color::cyan, true}), "\x1b[48;5;14m\x1b[1mb\x1b[0m");
    EXPECT_EQ(styled("gras", TextStyle{std::nullopt, std::nullopt, true}), "\x1b[1mgras\x1b[0m");
}

// Bright colours take palette indices 8 to 15, and their dark counterparts take the same slot
// minus 8: red is 9 and dark_red is 1.
TEST(Styled, ColourCodesFollowThePalette) {
    const std::pair<Color, std::string_view> table[] = {
        {Color::black, "5;0"},  {Color::dark_grey, "5;8"},  {Color::red, "5;9"},      {Color::dark_red, "5;1"},
        {Color::green, "5;10"}, {Color::dark_green, "5;2"}, {Color::yellow, "5;11"},  {Color::dark_yellow, "5;3"},
        {Color::blue, "5;12"},  {Color::dark_blue, "5;4"},  {Color::magenta, "5;13"}, {Color::dark_magenta, "5;5"},
        {Color::cyan, "5;14"},  {Color::dark_cyan, "5;6"},  {Color::white, "5;15"},   {Color::grey, "5;7"},
    };
    for (const auto& [color, code] : table) EXPECT_EQ(color_code(color), code);
}

// NO_COLOR is read once per process, so the check runs in a fresh child process.
TEST(StyledDeathTest, NoColorEmptiesColourSequencesOnly) {
    // The threadsafe style runs the child by starting the test binary again, so the child reads
    // NO_COLOR fresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With NO_COLOR set, each colour sequence shrinks to a bare ESC [ m while the bold and reset
    // sequences stay. The child exits 0 only if both strings match.
    EXPECT_EXIT(
        {
            test::set_env("NO_COLOR", "1");
            bool ok = styled("a", TextStyle{Color::black, Color::yellow, false}) == "\x1b[m\x1b[ma\x1b[m\x1b[m" &&
                      styled("b", TextStyle{Color::green, std::nullopt, true}) == "\x1b[m\x1b[1mb\x1b[0m";
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Covers the sign of zero: -0.0 keeps its minus. NaN is written without a sign even when negated.
TEST(FmtF64, ShortestPositionalForm) {
    const std::pair<double, std::string_view> cases[] = {
        {3.0, "3"},
        {0.5, "0.5"},
        {10, "10"},
        {1e21, "1000000000000000000000"},
        {0.001, "0.001"},
        {0.1, "0.1"},
        {-2.25, "-2.25"},
        {-0.0, "-0"},
        {0.0, "0"},
        {INF, "inf"},
        {-INF, "-inf"},
        {std::nan(""), "NaN"},
        {-std::nan(""), "NaN"},
        {1746000000.123456, "1746000000.123456"},
        {16.900000000000002, "16.900000000000002"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(fmt_f64(value), text) << text;
    // The extremes: every digit written, nothing in exponent form, and they read back.
    for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(),
                     -std::numeric_limits<double>::min()}) {
        // The largest double has 309 integer digits, and denorm_min needs 323 zeros after the
        // point. Neither may switch to exponent form, and strtod must give back the same value.
        std::string s = fmt_f64(v);
        EXPECT_EQ(s.find_first_of("eE"), std::string::npos);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
    }
}

// Past 2^53 the exact binary value has more digits than the shortest form that reads back:
// those must be zeros, never the binary value's own digits.
TEST(FmtF64, FewestDigitsThatReadBackLaidOutPositionally) {
    // For 2^64, the exact value is 18446744073709551616. The shortest digits that read back are
    // 18446744073709552, and the rest of the integer part is zero-filled.
    const std::pair<double, std::string> cases[] = {
        {9007199254740994.0, "9007199254740994"},          // 2^53 + 2
        {18446744073709551616.0, "18446744073709552000"},  // 2^64
        {1e21, "1" + repeat("0", 21)},
        {1.5e300, "15" + repeat("0", 299)},
        {123456789012345680000.0, "123456789012345680000"},
        {std::numeric_limits<double>::max(), "17976931348623157" + repeat("0", 292)},
        {5e-324, "0." + repeat("0", 323) + "5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.0128132886243180544e19, "20128132886243180000"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(fmt_f64(value), text);
        // Negating a value only adds a leading minus, so the digits are the same for both signs.
        EXPECT_EQ(fmt_f64(-value), "-" + text);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}

// Rounding applies to the exact stored binary value, with ties to even. 0.5, 1.5 and 2.5 are
// exact, so they give 0, 2 and 2. 0.125 and 0.375 are exact ties at two decimals, giving 0.12 and
// 0.38. -0.4 rounds to a signed -0.
TEST(FmtFixed, ExactValueRoundedTiesToEven) {
    struct Case {
        double value;
        int decimals;
        std::string_view text;
    };
    const Case cases[] = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {9999.5, 0, "10000"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {12.345, 1, "12.3"},
        {1.0, 2, "1.00"},
        // 2.675 is stored as 2.67499999..., so the exact value rounds down.
        {2.675, 2, "2.67"},
        {1.005, 2, "1.00"},
        {-0.4, 0, "-0"},
        {-10000, 0, "-10000"},
        {1e22, 1, "10000000000000000000000.0"},
        {INF, 2, "inf"},
        {std::nan(""), 1, "NaN"},
        {1.2345678, 5, "1.23457"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_fixed(c.value, c.decimals), c.text) << c.text;
    // The 309 integer digits of the largest double plus ".00" make 312 characters.
    EXPECT_EQ(fmt_fixed(std::numeric_limits<double>::max(), 2).size(), 309u + 3u);
}

// Widths count characters: "Métallurgiste" has 13 characters, so width 14 adds one space. A width
// below the length adds nothing and never cuts the text. fmt_fixed_right rounds first, then
// right-aligns, so 123.45 becomes 123.5 even past width 3.
TEST(Padding, CountsCharactersAndNeverCuts) {
    EXPECT_EQ(align_left("Métallurgiste", 14), "Métallurgiste ");
    EXPECT_EQ(align_right("Métallurgiste", 14), " Métallurgiste");
    EXPECT_EQ(align_left("Bûcheron", 4), "Bûcheron");
    EXPECT_EQ(align_right("Bûcheron", 0), "Bûcheron");
    EXPECT_EQ(align_left("", 3), "   ");
    EXPECT_EQ(align_right("█░", 4), "  █░");
    EXPECT_EQ(fmt_fixed_right(1.724, 4, 1), " 1.7");
    EXPECT_EQ(fmt_fixed_right(50, 3, 0), " 50");
    EXPECT_EQ(fmt_fixed_right(123.45, 3, 1), "123.5");
    EXPECT_EQ(char_count("Ébène"), 5u);
    EXPECT_EQ(char_count("●"), 1u);
}

// Pads to at least two digits, and never truncates a longer number.
TEST(Fmt02, PadsToTwoDigits) {
    EXPECT_EQ(fmt_02(0), "00");
    EXPECT_EQ(fmt_02(7), "07");
    EXPECT_EQ(fmt_02(42), "42");
    EXPECT_EQ(fmt_02(123), "123");
}

}  // namespace
}  // namespace ferrowyn
