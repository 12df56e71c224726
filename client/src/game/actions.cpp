/*
 * Turns keys into changes to an Empire: tab and cursor moves, market sales, bank transfers and
 * shop purchases, each of which may push a message. handle_key handles arrows, Tab and Enter
 * itself and passes character keys to handle_character. Shop rows map to workshops by index. An
 * even index is the tool tier of workshop index/2, an odd index is its machine level, and index 10
 * is the vault. shop_item and shop_price read the same levels, so a row's label and price both
 * describe the next level to buy.
 */
#include "game/actions.hpp"

#include <cmath>

namespace ferrowyn {

namespace {

constexpr unsigned TAB_COUNT = 4;
constexpr unsigned MARKET_TAB = 1;
constexpr unsigned BANK_TAB = 2;
constexpr unsigned SHOP_TAB = 3;
// Left and right move the cursor by this step between the two columns. With 21 resources, row 3
// moves right to 14, and row 10 cannot move right because 21 is not below 21.
constexpr unsigned MARKET_COLUMN = 11;  // rows 0 to 10 on the left, 11 to 20 on the right
constexpr std::size_t VAULT_ITEM = 10;

// Only the market and shop tabs have rows. On tabs 0 and 2 the cursor stays at 0, Down cannot move
// it, and Enter does nothing.
unsigned row_count(unsigned tab) {
    switch (tab) {
        case MARKET_TAB: return RESOURCE_COUNT;
        case SHOP_TAB: return SHOP_ITEM_COUNT;
        default: return 0;
    }
}

// Resetting the cursor keeps it within the rows of the newly selected tab.
void select_tab(Empire& empire, unsigned tab) {
    empire.tab = tab;
    empire.cursor = 0;
}

void handle_character(Empire& empire, char32_t ch) {
    switch (ch) {
        case U'1': select_tab(empire, 0); break;
        case U'2': select_tab(empire, 1); break;
        case U'3': select_tab(empire, 2); break;
        case U'4': select_tab(empire, 3); break;
        // Matching is exact and case-sensitive, because Key carries the character as typed: 'V'
        // does nothing.
        case U'v':
            if (empire.tab == MARKET_TAB) sell_all(empire);
            break;
        case U'd':
            if (empire.tab == BANK_TAB) deposit_all(empire);
            break;
        case U'r':
            if (empire.tab == BANK_TAB) withdraw_all(empire);
            break;
        default: break;
    }
}

}  // namespace

void handle_key(Empire& empire, Key key) {
    // A cursor outside its tab's rows (never made by these rules) selects nothing.
    const bool on_row = empire.cursor < row_count(empire.tab);
    switch (key.code) {
        // Tab cycles 0, 1, 2, 3 and back to 0.
        case KeyCode::tab: select_tab(empire, (empire.tab + 1) % TAB_COUNT); break;
        case KeyCode::up:
            if (empire.cursor > 0) --empire.cursor;
            break;
        case KeyCode::down:
            if (empire.cursor + 1 < row_count(empire.tab)) ++empire.cursor;
            break;
        case KeyCode::left:
            if (empire.tab == MARKET_TAB && empire.cursor >= MARKET_COLUMN) {
                empire.cursor -= MARKET_COLUMN;
            }
            break;
        case KeyCode::right:
            if (empire.tab == MARKET_TAB && empire.cursor + MARKET_COLUMN < RESOURCE_COUNT) {
                empire.cursor += MARKET_COLUMN;
            }
            break;
        case KeyCode::enter:
            // on_row is computed before the switch, so the tab checks here also keep Enter away
            // from tabs that have no rows.
            if (empire.tab == MARKET_TAB && on_row) sell_stock(empire, empire.cursor);
            if (empire.tab == SHOP_TAB && on_row) buy_item(empire, empire.cursor);
            break;
        case KeyCode::character: handle_character(empire, key.ch); break;
        default: break;
    }
}

void sell_stock(Empire& empire, std::size_t resource) {
    if (resource >= RESOURCE_COUNT) return;
    // The value is computed before the stock is zeroed. Selling an empty row adds 0 and pushes no
    // message.
    double value = static_cast<double>(empire.stock[resource]) * RESOURCES[resource].base_price;
    empire.stock[resource] = 0;
    empire.wallet += value;
    if (value > 0) {
        push_message(empire,
                     "Vendu tout le stock de " + std::string(RESOURCES[resource].name) + " : +" + format_money(value));
    }
}

void sell_all(Empire& empire) {
    double total = 0;
    for (std::size_t i = 0; i < RESOURCE_COUNT; ++i) {
        // Unlike sell_stock, this always pushes a message, even when the total is 0.
        double value = static_cast<double>(empire.stock[i]) * RESOURCES[i].base_price;
        empire.wallet += value;
        total += value;
        empire.stock[i] = 0;
    }
    push_message(empire, "Tout vendu : +" + format_money(total));
}

void deposit_all(Empire& empire) {
    empire.bank += empire.wallet;
    empire.wallet = 0;
}

void withdraw_all(Empire& empire) {
    empire.wallet += empire.bank;
    empire.bank = 0;
}

void buy_item(Empire& empire, std::size_t index) {
    if (index >= SHOP_ITEM_COUNT) return;
    double price = shop_price(empire, index);
    // Written as "not payable" rather than "price above wallet": a NaN wallet (an overflowed
    // bank withdrawn) must not buy everything, and a price that overflowed to infinity is never
    // paid, which also keeps the counters from wrapping.
    if (!(price <= empire.wallet) || !std::isfinite(price)) {
        push_message(empire, "Pas assez dans le porte-monnaie : il faut " + format_money(price));
        return;
    }
    empire.wallet -= price;
    std::string name = shop_item(empire, index).name;  // names the level being bought
    if (index == VAULT_ITEM) {
        ++empire.vault_level;
    } else if (index % 2 == 0) {
        ++empire.workshops[index / 2].tool_tier;
    } else {
        ++empire.workshops[index / 2].machine_level;
    }
    push_message(empire, "Acheté : " + name + " pour " + format_money(price) + " !");
}

ShopItem shop_item(const Empire& empire, std::size_t index) {
    // The level is widened to 64 bits before adding 1, so a level of 4294967295 shows as
    // 4294967296 rather than wrapping to 0.
    if (index >= VAULT_ITEM) {
        return {"Coffre-fort niv " + std::to_string(std::uint64_t{empire.vault_level} + 1), "Banque",
                "+0.1% d'intérêts"};
    }
    const std::size_t p = index / 2;
    const Workshop& workshop = empire.workshops[p];
    const Profession& profession = PROFESSIONS[p];
    if (index % 2 == 0) {
        return {tool_label(p, std::uint64_t{workshop.tool_tier} + 1), std::string(profession.name), "+25% vitesse"};
    }
    return {std::string(profession.machine_name) + " niv " + std::to_string(std::uint64_t{workshop.machine_level} + 1),
            std::string(profession.name), "+1 lot par cycle"};
}

double shop_price(const Empire& empire, std::size_t index) {
    // The vault triples in price per level: 500, 1500, 4500. Tools grow by 2.5 per tier: the
    // Mineur, with base 30, pays 30 for tier 1 and 75 for tier 2. Machines cost 8 times the base,
    // growing by 3.5 per level: 240 for the Mineur's first.
    if (index >= VAULT_ITEM) return 500 * std::pow(3.0, static_cast<double>(empire.vault_level));
    const std::size_t p = index / 2;
    const Workshop& workshop = empire.workshops[p];
    const double base = PROFESSIONS[p].upgrade_base_price;
    if (index % 2 == 0) return base * std::pow(2.5, static_cast<double>(workshop.tool_tier));
    return 8 * base * std::pow(3.5, static_cast<double>(workshop.machine_level));
}

std::string tool_label(std::size_t profession, std::uint64_t tier) {
    const Profession& p = PROFESSIONS[profession];
    // Tiers 0 to 7 take their word from TOOL_TIERS: tier 3 gives "Pioche en acier". Tier 8 gives
    // "légendaire +1", tier 9 "légendaire +2", and so on.
    if (tier < TOOL_TIERS.size()) return std::string(p.tool_name) + " " + std::string(TOOL_TIERS[tier]);
    return std::string(p.tool_name) + " légendaire +" + std::to_string(tier - 7);
}

}  // namespace ferrowyn
