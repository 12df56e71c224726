// The clock of the game: production cycles, experience, interest, thieves, time away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/empire.hpp"

namespace ferrowyn {

inline constexpr double INTEREST_PERIOD = 10.0;
inline constexpr double TIME_AWAY_CAP = 28800.0;

// Bounds that keep one tick short whatever an Empire holds: a save text can carry any number.
// No game played by the rules gets near them (prices overflow to infinity, and purchases stop,
// at tool tier 772 and machine level 563 at most; level 150 needs some 3 x 10^18 experience),
// and below them the rules' arithmetic is exact.
//
// Levels are gained up to LEVEL_CAP, and speed counts at most LEVEL_CAP levels and
// TOOL_TIER_CAP tiers (the screen's cycle time uses the same bounds).
inline constexpr std::uint32_t LEVEL_CAP = 1000;
inline constexpr std::uint32_t TOOL_TIER_CAP = 1000;
// A cycle makes at most MACHINE_LEVEL_CAP + 1 picks.
inline constexpr std::uint32_t MACHINE_LEVEL_CAP = 1000;
// Periods paid by one tick; an interest timer still above a period afterwards (only a forged
// one, some 116 days of a single tick) keeps its remainder within one period.
inline constexpr std::uint64_t MAX_INTEREST_PERIODS_PER_TICK = 1'000'000;
// Picks one workshop may make in one tick: at least MAX_PICKS_PER_TICK (some 0.1 s of work),
// and MAX_PICKS_PER_SECOND for every second the tick spans, so that a tick of many hours (a
// computer woken from a long sleep with the game open) makes every cycle a real game made
// in that time. Whole cycles beyond the budget are dropped and progress keeps its fraction:
// only a forged save reaches it (a progress of 10^300 cycles, or levels at the bounds above),
// and it then costs at most some 1/8000 of the time the tick spans (5 workshops at 6 ns a pick).
// A late-game workshop makes some 200 picks a second; the time-away replay, in one-second
// steps, never reaches the budget.
inline constexpr std::uint64_t MAX_PICKS_PER_TICK = 1ULL << 24;
inline constexpr std::uint64_t MAX_PICKS_PER_SECOND = 4096;
// Picks the time-away replay may make in all (some 0.3 s of work). Eight hours of a late game
// make a few million, of a mid game under a million; only a forged save at the bounds above
// would otherwise keep the player waiting for hours before the first frame. The time away
// past this point is not credited.
inline constexpr std::uint64_t MAX_REPLAY_PICKS = 1ULL << 26;

// The pick budget of one workshop in a tick of `dt` seconds (finite, not negative).
std::uint64_t pick_budget(double dt);

// Advances the game by `dt` seconds (a negative, infinite or NaN `dt` counts as 0).
void tick(Empire& empire, double dt, bool thieves_enabled);
// Replays up to TIME_AWAY_CAP seconds in one-second ticks without thieves. Exactly the same
// result as calling `tick` for each step, computed without per-tick text building.
void credit_time_away(Empire& empire, double seconds);

double cycle_duration(std::size_t profession, const Workshop& workshop);  // seconds
double xp_threshold(std::uint32_t level);                                 // experience needed to leave `level`
double interest_rate(std::uint32_t vault_level);                          // fraction of the bank per INTEREST_PERIOD
// The first recipe unlocked above `level`, or nullptr when all are unlocked.
const Recipe* next_unlock(std::size_t profession, std::uint32_t level);

}  // namespace ferrowyn
