/*
 * Gives GAME_VERSION the text of the FERROWYN_GAME_VERSION macro.
 */
#include "version/version.hpp"

namespace ferrowyn {

const std::string_view GAME_VERSION = FERROWYN_GAME_VERSION;

}  // namespace ferrowyn
