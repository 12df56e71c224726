/*
 * Checks the fixed catalogue tables and the basic Empire helpers. Table entries must stay at known
 * indices, and each profession's recipes must be sorted by unlock level and be all gatherers or
 * all converters. A new empire must start blank with a seed taken from the clock value, the
 * message log must keep six lines, and money formatting and net worth must follow fixed rules.
 */
#include "game/empire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace ferrowyn {
namespace {

TEST(Catalogue, TablesKeepTheirShape) {
    EXPECT_EQ(RESOURCES[0].name, "Pierre");
    EXPECT_EQ(RESOURCES[20].name, "Couronne");
    EXPECT_EQ(RESOURCES[20].base_price, 1500);
    EXPECT_EQ(PROFESSIONS[3].name, "Métallurgiste");
    EXPECT_EQ(TOOL_TIERS[7], "légendaire");
    for (const Profession& p : PROFESSIONS) {
        for (std::size_t i = 1; i < p.recipes.size(); ++i) {
            // Equal unlock levels are allowed; only a later recipe unlocking earlier than the one
            // before it fails.
            EXPECT_LE(p.recipes[i - 1].unlock_level, p.recipes[i].unlock_level) << p.name;
        }
        // A profession is either all gatherer recipes (weights, no inputs) or all converter ones.
        bool gatherer = p.recipes.front().inputs.empty();
        for (const Recipe& r : p.recipes) {
            EXPECT_EQ(r.inputs.empty(), gatherer) << p.name;
            EXPECT_EQ(r.weight > 0, gatherer) << p.name;
        }
    }
    // The inputs are checked by position, so reordering a recipe's inputs in the table breaks
    // this.
    EXPECT_EQ(PROFESSIONS[4].recipes[2].inputs.size(), 3u);  // Meuble: Chêne, Acier, Planche
    EXPECT_EQ(PROFESSIONS[4].recipes[2].inputs[1].resource, 14u);
}

TEST(NewEmpire, StartsEmptyWithAClockSeed) {
    Empire e = new_empire(1700000000.5);
    for (const Workshop& w : e.workshops) {
        EXPECT_EQ(w.status, "au travail...");
        EXPECT_EQ(w.level, 1u);
        EXPECT_EQ(w.xp, 0);
        EXPECT_EQ(w.progress, 0);
        EXPECT_EQ(w.tool_tier, 0u);
        EXPECT_EQ(w.machine_level, 0u);
    }
    EXPECT_TRUE(e.messages.empty());
    EXPECT_EQ(e.wallet, 0);
    EXPECT_EQ(e.tab, 0u);
    EXPECT_FALSE(e.cloud_online);
    // The seed is the raw bit pattern of the clock value with its lowest bit forced on, so a
    // positive clock never gives a zero state.
    EXPECT_EQ(e.rng_state, std::bit_cast<std::uint64_t>(1700000000.5) | 1);
    // Negative and zero clock values both end on seed 1; for zero that is just 0 | 1.
    EXPECT_EQ(new_empire(-3).rng_state, 1u);
    EXPECT_EQ(new_empire(0).rng_state, 1u);
    // Without an argument the seed still comes out nonzero.
    EXPECT_NE(new_empire().rng_state, 0u);
}

TEST(PushMessage, KeepsTheNewestSix) {
    Empire e = new_empire(1);
    // Pushes m0 to m4, built from the digit characters.
    for (char i = '0'; i < '5'; ++i) push_message(e, std::string{'m', i});
    push_message(e, "m5");
    ASSERT_EQ(e.messages.size(), 6u);
    // The oldest line sits at the front.
    EXPECT_EQ(e.messages.front(), "m0");
    push_message(e, "m6");
    ASSERT_EQ(e.messages.size(), 6u);
    // The seventh push drops m0, so the log slides rather than clearing.
    EXPECT_EQ(e.messages.front(), "m1");
    EXPECT_EQ(e.messages.back(), "m6");
}

TEST(FormatMoney, StepsAndRounding) {
    // Below 10000 the amount is rounded half to even (0.5 to 0, 2.5 to 2). The k, M and G steps
    // start at 1e4, 1e6 and 1e9 and are chosen before rounding, so 999999 reads 1000.0k. Negatives
    // stay in the plain form, infinity lands in G and NaN prints as NaN.
    const std::pair<double, std::string_view> cases[] = {
        {0, "0 po"},
        {0.5, "0 po"},
        {1.5, "2 po"},
        {2.5, "2 po"},
        {1050, "1050 po"},
        {9999, "9999 po"},
        {9999.5, "10000 po"},
        {10000, "10.0k po"},
        {12345, "12.3k po"},
        {999999, "1000.0k po"},
        {1000000, "1.00M po"},
        {1234567, "1.23M po"},
        {2500000000, "2.50G po"},
        {1e12, "1000.00G po"},
        {-10000, "-10000 po"},
        {-2e9, "-2000000000 po"},
        {std::numeric_limits<double>::infinity(), "infG po"},
        {std::nan(""), "NaN po"},
    };
    for (const auto& [amount, text] : cases) EXPECT_EQ(format_money(amount), text) << text;
}

TEST(NetWorth, WalletBankAndStockAtBasePrice) {
    Empire e = new_empire(1);
    EXPECT_EQ(net_worth(e), 0);
    e.wallet = 10;
    e.bank = 5;
    e.stock[4] = 3;  // Diamant, 150 each
    // 10 in the wallet + 5 in the bank + 3 × 150 = 465.
    EXPECT_EQ(net_worth(e), 465);
}

}  // namespace
}  // namespace ferrowyn
