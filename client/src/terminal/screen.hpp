// The game screen: the empire as a list of lines with their colours, rebuilt from scratch
// every turn. Pure: reads the empire and the catalogue, changes nothing, no input or output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "game/empire.hpp"

namespace ferrowyn {

inline constexpr const char* TAB_NAMES[4] = {"Ateliers", "Marché", "Banque", "Boutique"};

// Header (4 lines), the selected tab's body, a separator and the event log: 13 to 26 lines.
std::vector<std::string> render_screen(const Empire& empire);
// " 1 Ateliers  2 Marché  3 Banque  4 Boutique ", the selected label highlighted.
std::string render_tab_bar(const Empire& empire);
// One cell of the market table; empty for an index above 20.
std::string market_cell(const Empire& empire, std::size_t index);

}  // namespace ferrowyn
