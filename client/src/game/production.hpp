// The clock of the game: production cycles, experience, interest, thieves, time away.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/empire.hpp"

namespace ferrowyn {

inline constexpr double INTEREST_PERIOD = 10.0;
inline constexpr double TIME_AWAY_CAP = 28800.0;

void tick(Empire& empire, double dt, bool thieves_enabled);
void credit_time_away(Empire& empire, double seconds);

double cycle_duration(std::size_t profession, const Workshop& workshop);
double xp_threshold(std::uint32_t level);
double interest_rate(std::uint32_t vault_level);
// The first recipe unlocked above `level`, or nullptr when all are unlocked.
const Recipe* next_unlock(std::size_t profession, std::uint32_t level);

}  // namespace ferrowyn
