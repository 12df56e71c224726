// The production rules written the plain way, one list and one string per step, as the
// yardstick for the optimised replay: both must agree bit for bit.
#pragma once

#include "game/empire.hpp"

namespace ferrowyn::reference {

void tick(Empire& empire, double dt, bool thieves_enabled);
void credit_time_away(Empire& empire, double seconds);

// A mid-game empire: every recipe unlocked, tools and machines bought, converters fed.
Empire mid_game_empire(std::uint64_t seed);

}  // namespace ferrowyn::reference
