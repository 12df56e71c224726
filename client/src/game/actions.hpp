// What the player's keys do to the game: tabs, cursor, market, bank and shop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "game/empire.hpp"
#include "game/key.hpp"

namespace ferrowyn {

inline constexpr std::size_t SHOP_ITEM_COUNT = 11;

struct ShopItem {
    std::string name;
    std::string category;
    std::string description;
};

void handle_key(Empire& empire, Key key);

void sell_stock(Empire& empire, std::size_t resource);
void sell_all(Empire& empire);
void deposit_all(Empire& empire);
void withdraw_all(Empire& empire);
void buy_item(Empire& empire, std::size_t index);

ShopItem shop_item(const Empire& empire, std::size_t index);
double shop_price(const Empire& empire, std::size_t index);
std::string tool_label(std::size_t profession, std::uint64_t tier);

}  // namespace ferrowyn
