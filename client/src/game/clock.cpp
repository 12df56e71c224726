/*
 * Reads the system clock as seconds since the epoch in a double, and gives 0 for readings before
 * the epoch.
 */
#include "game/clock.hpp"

#include <chrono>

namespace ferrowyn {

double wall_clock_seconds() {
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    if (since_epoch.count() < 0) return 0;
    // Whole seconds and the nanosecond remainder are converted separately and then added, so the
    // fraction is computed from an exact integer count.
    auto whole = duration_cast<seconds>(since_epoch);
    auto nanos = (since_epoch - whole).count();
    return static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9;
}

}  // namespace ferrowyn
