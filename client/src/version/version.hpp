// The game's own version. Defined in one small file of its own so that a test build can make
// a copy of the program that believes it is another version.
#pragma once

#include <string_view>

namespace ferrowyn {

extern const std::string_view GAME_VERSION;

}  // namespace ferrowyn
