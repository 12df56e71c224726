// The save text: the plain-text form of a game, written to the local file and sent to the
// server as it stands. The reader never fails: what it cannot read falls back to defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/empire.hpp"

namespace ferrowyn {

// The 31 lines, with the wall clock read once for "temps".
std::string save_text(const Empire& empire);
// Same, with the time stamp given (seconds since 1970).
std::string save_text(const Empire& empire, double now_seconds);

// Overwrites the saved fields of `empire` (a new game from `new_empire`) with the text's
// values, line by line, the last line of a key winning. Returns the time of the last "temps"
// line, or `now_seconds` when the text has none (so no time away is credited).
double load_save_text(Empire& empire, std::string_view text, double now_seconds);

// The stricter time-stamp reading used to compare two copies: the first line beginning with
// exactly "temps " whose whole trimmed remainder is a number; 0 when there is none.
double save_time_of(std::string_view text);

// One word read by the save text's number rules: optional sign ("+" too), digits with an
// optional point and exponent, or inf / infinity / nan in any case, and nothing else.
std::optional<double> read_save_number(std::string_view word);

}  // namespace ferrowyn
