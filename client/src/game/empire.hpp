// The whole state of one running game, and the helpers every rule shares.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/catalogue.hpp"

namespace ferrowyn {

inline constexpr std::size_t MESSAGE_CAPACITY = 6;

struct Workshop {
    std::string status = "au travail...";
    double xp = 0;
    double progress = 0;
    std::uint32_t level = 1;
    std::uint32_t tool_tier = 0;
    std::uint32_t machine_level = 0;
};

struct Empire {
    std::array<Workshop, PROFESSION_COUNT> workshops{};
    std::vector<std::string> messages;  // oldest first, at most MESSAGE_CAPACITY
    std::string player_name;
    std::array<std::uint64_t, RESOURCE_COUNT> stock{};
    double wallet = 0;
    double bank = 0;
    double interest_timer = 0;
    std::uint64_t rng_state = 1;  // never 0
    unsigned tab = 0;
    unsigned cursor = 0;
    std::uint32_t vault_level = 0;
    bool cloud_online = false;
};

// A new game, seeded from the wall clock (seconds since 1970 as f64).
Empire new_empire();
// Same, with the wall-clock reading given; the seed is its bit pattern with the lowest bit set
// (1 when the reading is before 1970).
Empire new_empire(double now_seconds);

void push_message(Empire& empire, std::string text);
std::string format_money(double amount);
double net_worth(const Empire& empire);

}  // namespace ferrowyn
