/*
 * Checks the text save format in both directions: save_text writes an Empire and a time stamp as
 * "key value" lines, load_save_text reads such text over an existing Empire and returns the saved
 * time, and save_time_of finds a time stamp more strictly. Doubles are compared by bit pattern
 * through bits, so -0, infinities and NaN have to survive exactly. The single-line cases load one
 * line over a game whose fields all differ from the defaults, which shows whether a line sets,
 * resets, clamps or ignores a field.
 */
#include "storage/save_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "game/actions.hpp"
#include "game/production.hpp"

namespace ferrowyn {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::uint32_t MAX32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();

// Equal bit patterns are required, so -0.0 and 0.0 count as different, and a NaN only matches a
// NaN with the same bits.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

TEST(SaveText, NewGameLines) {
    std::string expected = "temps 1700000000.25\npieces 0\nbanque 0\ncoffre 0\ninterets 0\n";
    // The fields of an atelier line are index, level, xp, tool tier, machine level and progress,
    // so "0 1 0 0 0 0" is workshop 0 at level 1 with everything else at zero.
    for (int i = 0; i < 5; ++i) expected += "atelier " + std::to_string(i) + " 1 0 0 0 0\n";
    for (int i = 0; i < 21; ++i) expected += "stock " + std::to_string(i) + " 0\n";
    EXPECT_EQ(save_text(new_empire(1), 1700000000.25), expected);
}

// Each value is written in the shortest positional form that reads back to the same double: 1e21
// comes out as 22 digits, 16.900000000000002 keeps all 17 significant digits, and -0, NaN and -inf
// get words of their own.
TEST(SaveText, NumbersInShortestPositionalForm) {
    Empire e = new_empire(1);
    e.wallet = 152.5;
    e.bank = 1e21;
    e.interest_timer = 0.001;
    e.vault_level = MAX32;
    e.workshops[0] = Workshop{"x", 16.900000000000002, 0.25, 4, 1, 0};
    e.workshops[1].xp = -0.0;
    e.workshops[2].xp = std::nan("");
    e.workshops[3].xp = -INF;
    e.stock[20] = MAX64;
    // A time of -0.0 is written as "-0", not "0".
    std::string text = save_text(e, -0.0);
    EXPECT_NE(text.find("temps -0\npieces 152.5\nbanque 1000000000000000000000\ncoffre 4294967295\n"
                        "interets 0.001\natelier 0 4 16.900000000000002 1 0 0.25\n"
                        "atelier 1 1 -0 0 0 0\natelier 2 1 NaN 0 0 0\natelier 3 1 -inf 0 0 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("stock 20 18446744073709551615\n"), std::string::npos);
    // No exponent and no plus sign in any value.
    for (std::size_t at = 0; at < text.size();) {
        // Each line holds a space and ends in a newline, so the part checked runs from the key's
        // space to the end of the line.
        std::size_t space = text.find(' ', at), end = text.find('\n', at);
        EXPECT_EQ(text.substr(space, end - space).find_first_of("eE+"), std::string::npos);
        at = end + 1;
    }
}

// Only the fields a save holds are compared; status and messages are left out.
void expect_saved_fields_equal(const Empire& a, const Empire& b) {
    EXPECT_EQ(bits(a.wallet), bits(b.wallet));
    EXPECT_EQ(bits(a.bank), bits(b.bank));
    EXPECT_EQ(bits(a.interest_timer), bits(b.interest_timer));
    EXPECT_EQ(a.vault_level, b.vault_level);
    EXPECT_EQ(a.stock, b.stock);
    for (std::size_t i = 0; i < PROFESSION_COUNT; ++i) {
        EXPECT_EQ(a.workshops[i].level, b.workshops[i].level) << i;
        EXPECT_EQ(bits(a.workshops[i].xp), bits(b.workshops[i].xp)) << i;
        EXPECT_EQ(a.workshops[i].tool_tier, b.workshops[i].tool_tier) << i;
        EXPECT_EQ(a.workshops[i].machine_level, b.workshops[i].machine_level) << i;
        EXPECT_EQ(bits(a.workshops[i].progress), bits(b.workshops[i].progress)) << i;
    }
}

TEST(SaveText, PlayedGameReadsBackBitForBit) {
    Empire played = new_empire(1712345678.9);
    played.wallet = 100000;
    for (std::size_t item = 0; item < SHOP_ITEM_COUNT; ++item) buy_item(played, item);
    // Step lengths vary between 0.1 and 0.178, so xp and progress end up with values that need
    // many digits.
    for (int turn = 0; turn < 3000; ++turn) tick(played, 0.1 + 0.013 * (turn % 7), true);
    credit_time_away(played, 3600);
    sell_stock(played, 0);
    deposit_all(played);
    // One third needs all 17 significant digits to read back exactly.
    played.wallet = 1.0 / 3.0;
    // A level above 1 shows the workshop really changed, so a reset to the default would fail the
    // comparison.
    ASSERT_GT(played.workshops[4].level, 1u);

    std::string text = save_text(played, 1712349999.123456);
    // An Empire made at another time shows that loading replaces its values rather than leaving
    // them as they were.
    Empire loaded = new_empire(5);
    EXPECT_EQ(load_save_text(loaded, text, 0), 1712349999.123456);
    // Progress below 0.99 comes back exactly; what is not saved keeps its new-game value.
    for (const Workshop& w : played.workshops) ASSERT_LT(w.progress, 0.99);
    expect_saved_fields_equal(loaded, played);
    EXPECT_EQ(loaded.workshops[0].status, "au travail...");
    EXPECT_TRUE(loaded.messages.empty());
    // Saving the loaded game gives back the same text, so for this game save and load undo each
    // other.
    EXPECT_EQ(save_text(loaded, 1712349999.123456), text);
}

TEST(SaveText, ExtremeValuesReadBack) {
    Empire e = new_empire(1);
    e.wallet = -0.0;
    e.bank = INF;
    // The smallest subnormal has to be written without an exponent, as a long run of zeros, and
    // still read back exactly.
    e.interest_timer = std::numeric_limits<double>::denorm_min();
    e.vault_level = MAX32;
    e.workshops[0] = Workshop{"", -INF, -5.5, MAX32, MAX32, MAX32};
    e.workshops[1].xp = std::numeric_limits<double>::max();
    e.workshops[2].xp = std::nan("");
    e.workshops[3].progress = 0.995;  // capped at 0.99 when read
    // Stocks at 2^53 and at the 64-bit maximum test integers at the edge of what a double holds
    // exactly.
    e.stock[3] = 1ULL << 53;
    e.stock[4] = MAX64;
    Empire loaded = new_empire(2);
    load_save_text(loaded, save_text(e, 0), 0);
    // The expected progress is set to the cap of 0.99 that the reader applies.
    e.workshops[3].progress = 0.99;
    expect_saved_fields_equal(loaded, e);
}

// One case holds the text to load, a getter for the field to check, and the expected value as a
// double.
struct LineCase {
    const char* text;
    std::function<double(const Empire&)> field;
    double expected;
};

double wallet(const Empire& e) {
    return e.wallet;
}
// The stock is turned into a double, so MAX64 compares as its nearest double, 2^64.
std::function<double(const Empire&)> stock(std::size_t i) {
    return [i](const Empire& e) { return static_cast<double>(e.stock[i]); };
}
std::function<double(const Empire&)> level(std::size_t i) {
    return [i](const Empire& e) { return e.workshops[i].level; };
}
std::function<double(const Empire&)> progress(std::size_t i) {
    return [i](const Empire& e) { return e.workshops[i].progress; };
}

// Read over a game whose every field differs from the defaults, so a reset shows.
TEST(LoadSaveText, LineByLine) {
    // Worked rules: an out-of-range index is ignored ("stock 21 5" leaves stock 0 at 7), a missing
    // or unreadable number reads as 0, negatives clamp to 0, fractions truncate (2.9 gives 2), and
    // oversized values saturate (1e30 gives MAX64). Keys are case-sensitive, any Unicode white
    // space separates fields, and extra words after a value are ignored. A value only counts if
    // the whole token parses, so "10po" and "1,5" give 0. Progress is capped above at 0.99, and
    // NaN progress becomes 0.99.
    const LineCase cases[] = {
        {"stock 21 5", stock(0), 7},
        {"stock 3", stock(3), 0},
        {"stock", stock(0), 0},
        {"stock 4 -12", stock(4), 0},
        {"stock 4 2.9", stock(4), 2},
        {"stock 4 1e3", stock(4), 1000},
        {"stock 4 1e30", stock(4), static_cast<double>(MAX64)},
        {"stock 4 nan", stock(4), 0},
        {"stock 2.7 5", stock(2), 5},
        {"stock -1 5", stock(0), 5},
        {"stock 18446744073709551615 5", stock(0), 7},
        {"coffre 4294967296", [](const Empire& e) { return e.vault_level; }, MAX32},
        {"coffre -inf", [](const Empire& e) { return e.vault_level; }, 0},
        {"atelier 5 3", level(0), 9},
        {"atelier 0 0", level(0), 1},
        {"atelier 2", level(2), 1},
        {"atelier 2", [](const Empire& e) { return e.workshops[2].xp; }, 0},
        {"atelier 2", [](const Empire& e) { return e.workshops[2].tool_tier; }, 0},
        {"atelier 2", [](const Empire& e) { return e.workshops[2].machine_level; }, 0},
        {"atelier 2", progress(2), 0},
        {"atelier 1 3 x 4 5 0.5", [](const Empire& e) { return e.workshops[1].xp; }, 0},
        {"atelier 1 3 2.5 4 5 0.5", [](const Empire& e) { return e.workshops[1].machine_level; }, 5},
        {"atelier 1 3 2.5 4 5 0.5", progress(1), 0.5},
        {"atelier 1 3 2.5 4 5 5", progress(1), 0.99},
        {"atelier 1 3 2.5 4 5 NaN", progress(1), 0.99},
        {"atelier 1 3 2.5 4 5 -3", progress(1), -3},
        {"atelier 1 1e12", level(1), MAX32},
        {"Pieces 10", wallet, 42},
        {"pieces\t10", wallet, 10},
        {"   pieces    10   ", wallet, 10},
        {"pieces\u00a010", wallet, 10},              // no-break space
        {"pieces\u3000\u200a10\u2029", wallet, 10},  // ideographic, hair and paragraph spaces
        {"pieces\v10\f", wallet, 10},
        {"pieces 10 po", wallet, 10},
        {"pieces 1,5", wallet, 0},
        {"pieces 10po", wallet, 0},
        {"pieces", wallet, 0},
        {"pieces +5", wallet, 5},
        {"pieces -2.5e-1", wallet, -0.25},
        {"pieces .5", wallet, 0.5},
        {"pieces 5.", wallet, 5},
        {"pieces .", wallet, 0},
        {"pieces 1e", wallet, 0},
        {"pieces 1e+", wallet, 0},
        {"pieces ++5", wallet, 0},
        {"pieces 0x10", wallet, 0},
        {"pieces nan(1)", wallet, 0},
        {"pieces INFINITY", wallet, INF},
        {"pieces -Inf", wallet, -INF},
        {"pieces 1e400", wallet, INF},
        {"pieces -1e400", wallet, -INF},
        {"pieces 0.000001e-400", wallet, 0},
        {"pieces 123456789012345678901234567890e-330", wallet,
         std::strtod("1.23456789012345678901234567890e-301", nullptr)},
        {"pieces 4.9e-324", wallet, std::numeric_limits<double>::denorm_min()},
        {"banque 7\npieces 3\npieces 4", wallet, 4},  // the last line wins
        {"pieces 3\r\npieces 4\r\n", wallet, 4},
        {"interets 25", [](const Empire& e) { return e.interest_timer; }, 25},
        {"banque -1", [](const Empire& e) { return e.bank; }, -1},
        {"pieces 3\n\n   \nautre 5\n", wallet, 3},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from a new game set to non-default values, so that a reset to a default
        // can be seen.
        Empire e = new_empire(1);
        e.wallet = 42;
        e.stock.fill(7);
        for (Workshop& w : e.workshops) w = Workshop{"", 3.5, 0.5, 9, 2, 2};
        e.vault_level = 4;
        load_save_text(e, c.text, 0);
        double got = c.field(e);
        // A NaN may carry any payload, so a NaN expectation is matched with isnan rather than by
        // bits.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(bits(got), bits(c.expected)) << got << " vs " << c.expected;
        }
    }
    // NaN and -0 are checked outside the table, loading twice into the same Empire so that the
    // second line replaces the NaN.
    Empire e = new_empire(1);
    load_save_text(e, "pieces nan", 0);
    EXPECT_TRUE(std::isnan(e.wallet));
    load_save_text(e, "pieces -0", 0);
    EXPECT_EQ(bits(e.wallet), bits(-0.0));
}

TEST(LoadSaveText, CrLfReadsLikeLf) {
    Empire played = new_empire(1);
    played.wallet = 12.75;
    played.workshops[3] = Workshop{"", 1.5, 0.25, 7, 2, 1};
    played.stock[11] = 4;
    std::string lf = save_text(played, 99.5);
    std::string crlf;
    // Each newline becomes a carriage return followed by a newline.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Empire a = new_empire(1), b = new_empire(1);
    EXPECT_EQ(load_save_text(a, lf, 0), 99.5);
    EXPECT_EQ(load_save_text(b, crlf, 0), 99.5);
    expect_saved_fields_equal(a, b);
    expect_saved_fields_equal(a, played);
}

TEST(LoadSaveText, SavedTime) {
    // With no readable "temps" key the reader returns the time it was given, here 1000; a "temps"
    // line with a missing or bad number gives 0, and the last "temps" line wins.
    const std::pair<const char*, double> cases[] = {
        {"pieces 5\n", 1000},  // no time stamp: the time of reading, so no time away
        {"", 1000},
        {"temps\n", 0},
        {"temps abc\n", 0},
        {"temps 17\ntemps 20\n", 20},
        {"  temps\t12.5  ", 12.5},
        {"Temps 3", 1000},
    };
    for (const auto& [text, expected] : cases) {
        Empire e = new_empire(1);
        EXPECT_EQ(load_save_text(e, text, 1000), expected) << text;
    }
}

TEST(SaveTimeOf, StrictFirstReadableLine) {
    // Only a line made of "temps", one U+0020 space and a single number counts, with trailing
    // spaces and a carriage return allowed. The first such line wins, lines that don't match are
    // skipped, and 0 comes back when none matches. A plus sign and an exponent are accepted, as in
    // "+1e3", which gives 1000.
    const std::pair<const char*, double> cases[] = {
        {"temps 17\npieces 3\n", 17},
        {"temps\t17\n", 0},
        {" temps 17\n", 0},
        {"", 0},
        {"temps 12 34\ntemps 5\n", 5},
        {"pieces 1\ntemps   17.5  \r\n", 17.5},
        {"temps 17\ntemps 20\n", 17},
        {"temps +1e3", 1000},
        {"tempss 4\ntemps x\n", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(save_time_of(text), expected) << text;
}

}  // namespace
}  // namespace ferrowyn
