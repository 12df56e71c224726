// Line input from the standard input, one platform file each.
#pragma once

#include <optional>
#include <string>

namespace ferrowyn {

// One line of standard input without its line end, read without taking anything past it (the
// bytes that follow belong to whoever reads next). None at end of input or on error.
std::optional<std::string> read_stdin_line();

}  // namespace ferrowyn
