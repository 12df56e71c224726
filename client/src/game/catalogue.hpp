// The fixed economy: resources, professions with their recipes, tool tier words.
// Row positions are part of the save format and never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ferrowyn {

inline constexpr std::size_t RESOURCE_COUNT = 21;
inline constexpr std::size_t PROFESSION_COUNT = 5;
// The longest recipe list a profession may have (the production cycle sizes its tables by it).
inline constexpr std::size_t MAX_RECIPES_PER_PROFESSION = 6;

struct Resource {
    std::string_view name;
    double base_price;
};

struct RecipeInput {
    std::size_t resource;
    std::uint32_t quantity;
};

struct Recipe {
    std::span<const RecipeInput> inputs;  // empty for gatherers
    std::size_t output;
    std::uint32_t unlock_level;
    std::uint32_t weight;  // 0 for converters
};

struct Profession {
    std::string_view name;
    std::string_view tool_name;
    std::string_view machine_name;
    std::span<const Recipe> recipes;  // ascending unlock_level; the order is significant
    double cycle_seconds;
    double upgrade_base_price;
};

extern const std::array<Resource, RESOURCE_COUNT> RESOURCES;
extern const std::array<Profession, PROFESSION_COUNT> PROFESSIONS;
extern const std::array<std::string_view, 8> TOOL_TIERS;

}  // namespace ferrowyn
