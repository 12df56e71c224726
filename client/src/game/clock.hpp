// The wall clock as the game uses it: seconds since 1970-01-01 00:00 UTC as an f64.
// Only the edges of the program read it; the rules receive the value.
#pragma once

namespace ferrowyn {

// Whole seconds plus nanoseconds / 10^9; 0 when the clock reads earlier than 1970.
double wall_clock_seconds();

}  // namespace ferrowyn
