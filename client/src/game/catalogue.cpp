/*
 * Defines the fixed economy: 21 resources with base prices, five professions each with a recipe
 * list, cycle time and upgrade base price, and the eight tool-tier words. The anonymous enum
 * numbers the resources in the same order as RESOURCES, so recipe inputs and outputs are indexes
 * into that array, and the two orders must agree. Gatherer recipes have no inputs and a nonzero
 * draw weight. Converter recipes have inputs and weight 0.
 */
#include "game/catalogue.hpp"

namespace ferrowyn {

namespace {

// clang-format off
// Resource indexes, named for the recipe tables below.
enum : std::size_t {
    // The values run from 0 to 20 in this order. For example, DIAMANT is 4, the row of "Diamant".
    PIERRE, CHARBON, MINERAI_FER, MINERAI_OR, DIAMANT,
    BOIS, CHENE, EBENE,
    POISSON, SAUMON, THON, PERLE,
    BRIQUE, LINGOT_FER, ACIER, LINGOT_OR,
    PLANCHE, OUTIL, MEUBLE, BIJOU, COURONNE,
};

// Input order is kept as listed: the waiting text names the first recipe's inputs in it.
constexpr RecipeInput BRIQUE_IN[] = {{PIERRE, 2}};
// Each entry is {resource, quantity}: one Lingot de fer takes 2 Minerai de fer and 1 Charbon.
constexpr RecipeInput LINGOT_FER_IN[] = {{MINERAI_FER, 2}, {CHARBON, 1}};
constexpr RecipeInput ACIER_IN[] = {{LINGOT_FER, 2}, {CHARBON, 2}};
constexpr RecipeInput LINGOT_OR_IN[] = {{MINERAI_OR, 3}, {CHARBON, 1}};
constexpr RecipeInput PLANCHE_IN[] = {{BOIS, 2}};
constexpr RecipeInput OUTIL_IN[] = {{PLANCHE, 3}, {LINGOT_FER, 1}};
constexpr RecipeInput MEUBLE_IN[] = {{CHENE, 2}, {ACIER, 1}, {PLANCHE, 2}};
constexpr RecipeInput BIJOU_IN[] = {{LINGOT_OR, 1}, {DIAMANT, 1}};
constexpr RecipeInput COURONNE_IN[] = {{EBENE, 2}, {BIJOU, 2}, {PERLE, 1}};

// Each entry is {inputs, output, unlock_level, weight}. At level 1 only Pierre and Charbon are
// unlocked, weighted 50 to 35. From level 15 all five are drawn from a total weight of 122.
constexpr Recipe MINEUR_RECIPES[] = {
    {{}, PIERRE, 1, 50}, {{}, CHARBON, 1, 35}, {{}, MINERAI_FER, 3, 25},
    {{}, MINERAI_OR, 8, 10}, {{}, DIAMANT, 15, 2},
};
constexpr Recipe BUCHERON_RECIPES[] = {
    {{}, BOIS, 1, 60}, {{}, CHENE, 4, 25}, {{}, EBENE, 10, 6},
};
constexpr Recipe PECHEUR_RECIPES[] = {
    {{}, POISSON, 1, 60}, {{}, SAUMON, 5, 25}, {{}, THON, 10, 10}, {{}, PERLE, 18, 1},
};
// Converter lists also ascend by unlock level (1, 2, 6, 10 here), since the production code stops
// at the first recipe that is still locked.
constexpr Recipe METALLURGISTE_RECIPES[] = {
    {BRIQUE_IN, BRIQUE, 1, 0}, {LINGOT_FER_IN, LINGOT_FER, 2, 0},
    {ACIER_IN, ACIER, 6, 0}, {LINGOT_OR_IN, LINGOT_OR, 10, 0},
};
constexpr Recipe ARTISAN_RECIPES[] = {
    {PLANCHE_IN, PLANCHE, 1, 0}, {OUTIL_IN, OUTIL, 3, 0}, {MEUBLE_IN, MEUBLE, 7, 0},
    {BIJOU_IN, BIJOU, 12, 0}, {COURONNE_IN, COURONNE, 20, 0},
};


// Production sizes its per-recipe arrays by this limit, so a longer list fails to compile instead
// of overrunning them.
static_assert(std::size(MINEUR_RECIPES) <= MAX_RECIPES_PER_PROFESSION &&
              std::size(BUCHERON_RECIPES) <= MAX_RECIPES_PER_PROFESSION &&
              std::size(PECHEUR_RECIPES) <= MAX_RECIPES_PER_PROFESSION &&
              std::size(METALLURGISTE_RECIPES) <= MAX_RECIPES_PER_PROFESSION &&
              std::size(ARTISAN_RECIPES) <= MAX_RECIPES_PER_PROFESSION);
// clang-format on

}  // namespace

// clang-format off
const std::array<Resource, RESOURCE_COUNT> RESOURCES = {{
    {"Pierre", 1},         {"Charbon", 3},     {"Minerai de fer", 6}, {"Minerai d'or", 20},
    {"Diamant", 150},      {"Bois", 2},        {"Chêne", 7},          {"Ébène", 30},
    {"Poisson", 3},        {"Saumon", 12},     {"Thon", 35},          {"Perle", 200},
    {"Brique", 5},         {"Lingot de fer", 25}, {"Acier", 70},      {"Lingot d'or", 90},
    {"Planche", 6},        {"Outil", 60},      {"Meuble", 160},       {"Bijou", 400},
    {"Couronne", 1500},
}};

// Each entry is {name, tool, machine, recipes, cycle_seconds, upgrade_base_price}. Position fixes
// the profession index that the shop reaches through index / 2.
const std::array<Profession, PROFESSION_COUNT> PROFESSIONS = {{
    {"Mineur", "Pioche", "Foreuse", MINEUR_RECIPES, 3.0, 30},
    {"Bûcheron", "Hache", "Scierie", BUCHERON_RECIPES, 2.5, 25},
    {"Pêcheur", "Canne", "Chalutier", PECHEUR_RECIPES, 4.0, 40},
    {"Métallurgiste", "Marteau", "Haut-fourneau", METALLURGISTE_RECIPES, 5.0, 80},
    {"Artisan", "Ciseau", "Établi", ARTISAN_RECIPES, 6.0, 120},
}};

// Indexes 0 to 7. Tiers from 8 up fall past this array and get a numbered "légendaire" label
// instead.
const std::array<std::string_view, 8> TOOL_TIERS = {
    "en bois", "en pierre", "en fer", "en acier", "en or", "en diamant", "en mithril", "légendaire",
};
// clang-format on

}  // namespace ferrowyn
