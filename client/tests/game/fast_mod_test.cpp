/*
 * Checks FastMod(d)(x) against the plain x % d. The divisors are 1 to 300 and a few large ones
 * around 2^31, 2^32 and the uint64 maximum. Each is tried on edge values and on 2000 draws from a
 * fixed seed.
 */
#include "game/fast_mod.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace ferrowyn {
namespace {

TEST(FastMod, AgreesWithTheDivisionEverywhere) {
    // A fixed seed keeps any failing pair reproducible.
    std::mt19937_64 random(12345);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> divisors;
    for (std::uint64_t d = 1; d <= 300; ++d) divisors.push_back(d);
    for (std::uint64_t d :
         std::initializer_list<std::uint64_t>{1ULL << 31, (1ULL << 32) - 1, 1ULL << 32, 1000000007ULL, max / 3, max}) {
        divisors.push_back(d);
    }
    for (std::uint64_t d : divisors) {
        FastMod mod(d);
        // For d = max the sums wrap: d + 1 is 0 and 2 * d - 1 is max - 2, so wrapped inputs are
        // covered too.
        for (std::uint64_t x : std::initializer_list<std::uint64_t>{0, 1, d - 1, d, d + 1, max, max - 1, 2 * d - 1}) {
            ASSERT_EQ(mod(x), x % d) << x << " mod " << d;
        }
        for (int i = 0; i < 2000; ++i) {
            std::uint64_t x = random();
            ASSERT_EQ(mod(x), x % d) << x << " mod " << d;
        }
    }
}

}  // namespace
}  // namespace ferrowyn
