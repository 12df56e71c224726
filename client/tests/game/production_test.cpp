#include "game/production.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "game/actions.hpp"
#include "reference_rules.hpp"

namespace ferrowyn {
namespace {

constexpr std::size_t MINEUR = 0, BUCHERON = 1, PECHEUR = 2, METALLURGISTE = 3, ARTISAN = 4;
constexpr std::size_t PIERRE = 0, CHARBON = 1, MINERAI_FER = 2, BOIS = 5, BRIQUE = 12, LINGOT_FER = 13;
constexpr double INF = std::numeric_limits<double>::infinity();

std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// Every field, doubles compared by bit pattern (so NaN and -0 count too).
void expect_same(const Empire& a, const Empire& b) {
    for (std::size_t i = 0; i < PROFESSION_COUNT; ++i) {
        SCOPED_TRACE(PROFESSIONS[i].name);
        const Workshop& x = a.workshops[i];
        const Workshop& y = b.workshops[i];
        EXPECT_EQ(x.status, y.status);
        EXPECT_EQ(bits(x.xp), bits(y.xp)) << x.xp << " vs " << y.xp;
        EXPECT_EQ(bits(x.progress), bits(y.progress)) << x.progress << " vs " << y.progress;
        EXPECT_EQ(x.level, y.level);
        EXPECT_EQ(x.tool_tier, y.tool_tier);
        EXPECT_EQ(x.machine_level, y.machine_level);
    }
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.stock, b.stock);
    EXPECT_EQ(bits(a.wallet), bits(b.wallet));
    EXPECT_EQ(bits(a.bank), bits(b.bank));
    EXPECT_EQ(bits(a.interest_timer), bits(b.interest_timer));
    EXPECT_EQ(a.rng_state, b.rng_state);
    EXPECT_EQ(a.vault_level, b.vault_level);
}

// A game where only the workshops a test looks at move: a gatherer with a very negative
// progress never completes a cycle, and a converter without stock waits.
Empire quiet_empire() {
    Empire e = new_empire(1700000000.0);
    for (std::size_t p : {MINEUR, BUCHERON, PECHEUR}) e.workshops[p].progress = -1e9;
    return e;
}

TEST(Formulas, CycleThresholdRateAndUnlocks) {
    Workshop w;
    EXPECT_EQ(cycle_duration(MINEUR, w), 3.0);
    w.level = 5;
    w.tool_tier = 2;
    EXPECT_EQ(cycle_duration(MINEUR, w), 3.0 / 1.5 / 1.16);
    EXPECT_NEAR(cycle_duration(MINEUR, w), 1.724, 1e-3);

    EXPECT_EQ(xp_threshold(1), 10);
    EXPECT_DOUBLE_EQ(xp_threshold(2), 13);
    EXPECT_DOUBLE_EQ(xp_threshold(3), 16.9);
    EXPECT_DOUBLE_EQ(xp_threshold(4), 21.97);
    EXPECT_EQ(interest_rate(0), 0.002);
    EXPECT_EQ(interest_rate(3), 3 * 0.001 + 0.002);

    ASSERT_NE(next_unlock(MINEUR, 1), nullptr);
    EXPECT_EQ(next_unlock(MINEUR, 1)->output, MINERAI_FER);
    EXPECT_EQ(next_unlock(ARTISAN, 19)->unlock_level, 20u);
    EXPECT_EQ(next_unlock(MINEUR, 15), nullptr);
}

TEST(Tick, MineurCompletesWholeCyclesAndKeepsTheFraction) {
    Empire e = new_empire(1700000000.0);
    tick(e, 35, false);
    const Workshop& m = e.workshops[MINEUR];
    EXPECT_NEAR(m.progress, 2.0 / 3.0, 1e-9);
    // 11 units made, some of the Pierre already turned into Brique by the Métallurgiste.
    EXPECT_EQ(e.stock[PIERRE] + e.stock[CHARBON] + 2 * e.stock[BRIQUE], 11u);
    EXPECT_NE(m.status, "au travail...");
}

TEST(Tick, ProgressIsAFractionAcrossSpeedChanges) {
    Empire e = quiet_empire();
    e.workshops[MINEUR].progress = 0;
    tick(e, 1.5, false);
    EXPECT_DOUBLE_EQ(e.workshops[MINEUR].progress, 0.5);
    e.workshops[MINEUR].tool_tier = 1;  // bought mid-cycle: the half already done stays done
    tick(e, 0.6, false);
    EXPECT_DOUBLE_EQ(e.workshops[MINEUR].progress, 0.5 + 0.6 / 2.4);
}

TEST(Tick, ConvertersWaitWithoutInputs) {
    Empire e = quiet_empire();
    e.workshops[METALLURGISTE].progress = 0.5;
    e.workshops[ARTISAN].level = 12;  // the waiting text names the first recipe whatever the level
    tick(e, 0, false);
    EXPECT_EQ(e.workshops[METALLURGISTE].status, "en attente : il faut 2 Pierre");
    EXPECT_EQ(e.workshops[ARTISAN].status, "en attente : il faut 2 Bois");
    EXPECT_EQ(e.workshops[METALLURGISTE].progress, 0.5);
    tick(e, 10, false);
    EXPECT_EQ(e.workshops[METALLURGISTE].progress, 0.5);
}

TEST(Tick, ConverterWakesInTheTickTheMineurFeedsIt) {
    Empire e = quiet_empire();
    e.stock[PIERRE] = 1;
    Workshop& mineur = e.workshops[MINEUR];
    mineur.progress = 0.999;
    mineur.machine_level = 30;  // 31 picks: with this seed some of them are Pierre
    e.workshops[METALLURGISTE].progress = 0.5;
    tick(e, 0.01, false);
    ASSERT_GE(e.stock[PIERRE], 2u);
    EXPECT_EQ(e.workshops[METALLURGISTE].progress, 0.5 + 0.01 / 5.0);
    EXPECT_EQ(e.workshops[METALLURGISTE].status, "au travail...");

    e.workshops[METALLURGISTE].progress = 0.999;
    std::uint64_t pierre = e.stock[PIERRE];
    tick(e, 0.01, false);
    EXPECT_EQ(e.stock[BRIQUE], 1u);
    EXPECT_EQ(e.stock[PIERRE], pierre - 2);
    EXPECT_EQ(e.workshops[METALLURGISTE].status, "+1 Brique");
}

TEST(Tick, ConverterUsesTheLastAffordableRecipe) {
    struct Case {
        const char* name;
        std::uint32_t level;
        std::uint32_t machine_level;
        double dt;  // 5 s per cycle at level 1
        std::uint64_t minerai, charbon, pierre;
        std::uint64_t briques, lingots;
        const char* status;
    };
    const Case cases[] = {
        {"level 2 prefers Lingot de fer", 2, 0, 0.01, 2, 1, 2, 0, 1, "+1 Lingot de fer"},
        {"then falls back to Brique", 2, 1, 0.01, 2, 1, 2, 1, 1, "+1 Brique, +1 Lingot de fer"},
        {"level 1 cannot use it", 1, 0, 0.01, 2, 1, 2, 1, 0, "+1 Brique"},
        {"three picks, one affordable", 1, 2, 0.01, 0, 0, 3, 1, 0, "+1 Brique"},
        // Three cycles in one tick: the first makes the unit, the others spend their progress.
        {"three cycles, inputs for one", 1, 0, 15.0, 0, 0, 2, 1, 0, "+1 Brique"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Empire e = quiet_empire();
        Workshop& w = e.workshops[METALLURGISTE];
        w.level = c.level;
        w.machine_level = c.machine_level;
        w.progress = 0.999;
        e.stock[MINERAI_FER] = c.minerai;
        e.stock[CHARBON] = c.charbon;
        e.stock[PIERRE] = c.pierre;
        tick(e, c.dt, false);
        EXPECT_EQ(e.stock[BRIQUE], c.briques);
        EXPECT_EQ(e.stock[LINGOT_FER], c.lingots);
        EXPECT_EQ(w.status, c.status);
        EXPECT_LT(w.progress, 1);
        if (c.dt == 15.0) {
            EXPECT_NEAR(w.progress, 0.999, 1e-9);
        }
    }
}

TEST(Tick, SeveralLevelsAtOnceWithUnlockLines) {
    Empire e = quiet_empire();
    Workshop& w = e.workshops[METALLURGISTE];
    w.xp = 27;  // one Brique brings 3 experience: 30 in all
    w.progress = 0.999;
    e.stock[PIERRE] = 2;
    tick(e, 0.01, false);
    EXPECT_EQ(w.level, 3u);
    EXPECT_DOUBLE_EQ(w.xp, 7);
    ASSERT_EQ(e.messages.size(), 2u);
    EXPECT_EQ(e.messages[0], "Métallurgiste passe niveau 2 ! Débloqué : Lingot de fer");
    EXPECT_EQ(e.messages[1], "Métallurgiste passe niveau 3 !");

    Empire m = quiet_empire();
    m.workshops[MINEUR].xp = 28.5;  // Pierre or Charbon: either way past 23, short of 39.9
    m.workshops[MINEUR].progress = 0.9999;
    for (int i = 0; i < 5; ++i) push_message(m, "ancien");
    tick(m, 0.001, false);
    EXPECT_EQ(m.workshops[MINEUR].level, 3u);
    ASSERT_EQ(m.messages.size(), 6u);
    EXPECT_EQ(m.messages[4], "Mineur passe niveau 2 !");
    EXPECT_EQ(m.messages[5], "Mineur passe niveau 3 ! Débloqué : Minerai de fer");
}

TEST(Tick, LoadedExperienceWaitsForAProductiveCycle) {
    Empire e = quiet_empire();
    e.workshops[METALLURGISTE].xp = 100;
    tick(e, 1, false);  // waiting: nothing made
    EXPECT_EQ(e.workshops[METALLURGISTE].level, 1u);
    EXPECT_TRUE(e.messages.empty());
}

TEST(Tick, InterestPeriods) {
    struct Case {
        double timer, dt, bank;
        std::uint32_t vault;
        double bank_after, timer_after;
    };
    const double f0 = 1 + 0.002, f3 = 1 + (3 * 0.001 + 0.002);
    const Case cases[] = {
        {9.5, 15.5, 1000, 0, 1000 * f0 * f0, 5.0},
        {9, 1, 1000, 0, 1002, 0},
        {25, 0, 1000, 0, 1000 * f0 * f0, 5},  // a loaded timer pays whatever dt
        {0, 9.99, 1000, 0, 1000, 9.99},
        {0, 10, 500, 3, 500 * f3, 0},
    };
    for (const Case& c : cases) {
        Empire e = quiet_empire();
        e.interest_timer = c.timer;
        e.bank = c.bank;
        e.vault_level = c.vault;
        tick(e, c.dt, false);
        EXPECT_DOUBLE_EQ(e.bank, c.bank_after) << c.timer << " + " << c.dt;
        EXPECT_DOUBLE_EQ(e.interest_timer, c.timer_after) << c.timer << " + " << c.dt;
    }
}

TEST(Tick, ThiefTakesAQuarterAboveTwoHundred) {
    struct Case {
        double wallet, dt;
        bool thieves;
        double wallet_after;
    };
    const Case cases[] = {
        {1000, 240, true, 750},   {1000, 1000, true, 750},  // at most one theft per tick
        {200, 240, true, 200},    {200.01, 240, true, 200.01 * 0.75},
        {1000, 240, false, 1000}, {1000, 0, true, 1000},
    };
    for (const Case& c : cases) {
        Empire e = quiet_empire();
        e.wallet = c.wallet;
        e.bank = 5000;  // never robbed
        tick(e, c.dt, c.thieves);
        EXPECT_GE(e.bank, 5000);
        EXPECT_DOUBLE_EQ(e.wallet, c.wallet_after) << c.wallet << " " << c.dt;
        if (c.wallet_after != c.wallet) {
            ASSERT_FALSE(e.messages.empty());
            if (c.wallet == 1000) {
                EXPECT_EQ(e.messages.back(), "Un voleur vous a dérobé 250 po ! La banque, c'est plus sûr.");
            }
        } else {
            EXPECT_TRUE(e.messages.empty());
        }
    }
}

// The generator is part of the rules: the same seed must give the same game everywhere.
TEST(Tick, MineurPicksFollowTheGeneratorAndTheWeightWalk) {
    Empire e = quiet_empire();
    e.rng_state = 0x9E3779B97F4A7C15;
    Workshop& m = e.workshops[MINEUR];
    m.level = 3;  // Pierre 50, Charbon 35, Minerai de fer 25: k = x mod 110
    m.machine_level = 4;
    m.progress = 0.9999;
    tick(e, 0.001, false);
    // x = 0xdc1b77ae0bf34dad, 0x64f0eeb9026e6076, 0x7b07ce91e5906136, 0x305f050c368dcc74,
    // 0x2ceb16e0a1c54aec; k = 99, 44, 80, 100, 28: fer, Pierre, Charbon, fer, Pierre.
    EXPECT_EQ(e.stock[PIERRE], 2u);
    EXPECT_EQ(e.stock[CHARBON], 1u);
    EXPECT_EQ(e.stock[MINERAI_FER], 2u);
    EXPECT_EQ(m.status, "+2 Pierre, +1 Charbon, +2 Minerai de fer");
    EXPECT_EQ(m.xp, 2 * 1 + 2 + 2 * 3);
    // The end-of-tick step is taken although thieves are off.
    EXPECT_EQ(e.rng_state, 0x97101dce4e7bfb79u);

    Empire idle = quiet_empire();
    idle.rng_state = 0x9E3779B97F4A7C15;
    tick(idle, 0, false);
    EXPECT_EQ(idle.rng_state, 0xdc1b77ae0bf34dadu);
}

TEST(CreditTimeAway, StepsOfOneSecondCappedAtEightHours) {
    Empire base = reference::mid_game_empire(42);

    Empire stepped = base;
    tick(stepped, 1, false);
    tick(stepped, 1, false);
    tick(stepped, 0.5, false);
    Empire credited = base;
    credit_time_away(credited, 2.5);
    expect_same(credited, stepped);

    Empire negative = base;
    credit_time_away(negative, -5);
    credit_time_away(negative, std::nan(""));
    expect_same(negative, base);

    Empire ten_hours = quiet_empire();
    Empire eight_hours = ten_hours;
    credit_time_away(ten_hours, 36000);
    credit_time_away(eight_hours, 28800);
    expect_same(ten_hours, eight_hours);
}

// The replay is optimised (no text per cycle, cached draw tables); it must still give
// exactly what the plain rules give.
TEST(CreditTimeAway, MatchesThePlainRulesOnAMidGameEmpire) {
    for (auto [seed, seconds] : {std::pair{0x9E3779B97F4A7C15ULL, 28800.0}, {1ULL, 3600.5}}) {
        Empire fast = reference::mid_game_empire(seed);
        Empire plain = fast;
        credit_time_away(fast, seconds);
        reference::credit_time_away(plain, seconds);
        expect_same(fast, plain);
        EXPECT_FALSE(fast.messages.empty());  // level-ups happened along the way
    }
}

TEST(Tick, MatchesThePlainRulesAcrossPurchasesAndUnevenTicks) {
    Empire fast = new_empire(1712345678.25);
    fast.wallet = 1e7;
    Empire plain = fast;
    const double dts[] = {0.1, 0.37, 2.5, 0, 0.09, 13.0, 0.1, 1.0};
    for (int turn = 0; turn < 4000; ++turn) {
        if (turn % 97 == 0) {
            std::size_t item = static_cast<std::size_t>(turn / 97) % SHOP_ITEM_COUNT;
            buy_item(fast, item);
            buy_item(plain, item);
        }
        double dt = dts[turn % 8];
        tick(fast, dt, true);
        reference::tick(plain, dt, true);
    }
    expect_same(fast, plain);
    EXPECT_GT(fast.workshops[ARTISAN].level, 1u);
}

// A save text can hold any value; a tick must stay short whatever it holds.
TEST(Tick, StaysBoundedWithAbsurdValues) {
    constexpr std::uint32_t MAX32 = 4294967295u;
    Empire e = new_empire(1);
    for (Workshop& w : e.workshops) {
        w.level = MAX32;
        w.tool_tier = MAX32;
        w.machine_level = MAX32;
        w.xp = INF;
    }
    e.stock.fill(std::numeric_limits<std::uint64_t>::max());
    e.interest_timer = 1e300;
    e.bank = 1;
    e.vault_level = MAX32;
    tick(e, 0.1, true);
    EXPECT_EQ(e.stock[8], std::numeric_limits<std::uint64_t>::max());  // Poisson: no wrap to 0
    EXPECT_GE(e.interest_timer, 0);
    EXPECT_LT(e.interest_timer, INTEREST_PERIOD);
    for (const Workshop& w : e.workshops) {
        EXPECT_EQ(w.level, MAX32);
        EXPECT_LT(w.progress, 1);
    }

    Empire climb = quiet_empire();
    climb.workshops[METALLURGISTE].xp = INF;
    climb.workshops[METALLURGISTE].progress = 0.999;
    climb.stock[PIERRE] = 1000;
    tick(climb, 0.01, false);
    EXPECT_EQ(climb.workshops[METALLURGISTE].level, LEVEL_CAP);
    EXPECT_EQ(climb.messages.back(), "Métallurgiste passe niveau 1000 !");

    Empire huge = quiet_empire();
    huge.workshops[MINEUR].progress = 1e300;
    huge.workshops[MINEUR].machine_level = 1000;  // the pick budget: some 16 000 cycles
    huge.interest_timer = INF;
    tick(huge, 0.1, false);
    EXPECT_EQ(huge.workshops[MINEUR].progress, 0);
    EXPECT_EQ(huge.interest_timer, 0);

    Empire odd = quiet_empire();
    Empire same = odd;
    tick(odd, std::nan(""), true);
    tick(odd, -4, true);
    tick(odd, INF, true);
    for (int i = 0; i < 3; ++i) tick(same, 0, true);
    expect_same(odd, same);
}

// The computer slept 36 hours with a late game open: the one tick that follows makes every
// cycle of those hours, as the workshop would have made them awake.
TEST(Tick, LongSuspensionKeepsEveryCycle) {
    Empire e = quiet_empire();
    for (Workshop& w : e.workshops) w.progress = -1e12;
    Workshop& mineur = e.workshops[MINEUR];
    mineur.progress = 0;
    mineur.tool_tier = 20;
    mineur.level = 60;
    mineur.machine_level = 30;
    const double dt = 36 * 3600.0;
    const auto cycles = static_cast<std::uint64_t>(std::floor(dt / cycle_duration(MINEUR, mineur)));
    ASSERT_GT(cycles * 31, MAX_PICKS_PER_TICK);  // what the fixed budget used to cut
    tick(e, dt, false);
    std::uint64_t made = 0;
    for (std::uint64_t units : e.stock) made += units;
    EXPECT_EQ(made, cycles * 31);
}

TEST(Tick, PickBudgetGrowsWithTheTimeATickSpans) {
    struct Case {
        double dt;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {0, MAX_PICKS_PER_TICK},
        {0.1, MAX_PICKS_PER_TICK},
        {4096, MAX_PICKS_PER_TICK},  // the fixed floor holds below some 68 minutes
        {36 * 3600.0, 36 * 3600 * MAX_PICKS_PER_SECOND},
        {1e30, 1ULL << 62},
    };
    for (const Case& c : cases) EXPECT_EQ(pick_budget(c.dt), c.budget) << c.dt;
}

// A forged save at the bounds would make each one-second step of the replay run millions of
// picks; the replay as a whole has a budget, so the first frame still comes in well under a
// second.
TEST(CreditTimeAway, ForgedSaveAtTheBoundsIsCutShort) {
    Empire forged = new_empire(1);
    for (Workshop& w : forged.workshops) {
        w.level = LEVEL_CAP;
        w.tool_tier = TOOL_TIER_CAP;
        w.machine_level = MACHINE_LEVEL_CAP;
    }
    forged.stock.fill(std::numeric_limits<std::uint64_t>::max() / 2);
    const std::uint64_t before = forged.stock[0];
    credit_time_away(forged, TIME_AWAY_CAP);
    // Every pick makes one unit; the budget is checked between one-second steps, so the last
    // step may go past it by at most one step's picks per workshop.
    std::uint64_t made = 0;
    for (std::size_t r = 0; r < RESOURCE_COUNT; ++r) {
        if (forged.stock[r] > std::numeric_limits<std::uint64_t>::max() / 2) made += forged.stock[r] - before;
    }
    EXPECT_GT(made, 0u);
    EXPECT_LE(made, MAX_REPLAY_PICKS + PROFESSION_COUNT * MAX_PICKS_PER_TICK);
}

}  // namespace
}  // namespace ferrowyn
