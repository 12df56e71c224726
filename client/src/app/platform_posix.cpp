/*
 * POSIX needs no console set-up; arguments are argv without the program name, and are empty when
 * argc is 0.
 */
#include <algorithm>

#include "app/app.hpp"

namespace ferrowyn {

void prepare_console() {}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace ferrowyn
