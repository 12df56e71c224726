// Operating-system services of the self-update, one implementation file per platform.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ferrowyn {

// The path of the running executable.
Result<std::filesystem::path> running_executable();

// Gives the file the permission to be started (where the platform has one).
Status make_executable(const std::filesystem::path& file);

// Starts `program` with `arguments` (after the program name), the same environment and the
// same standard streams, and waits for it. Returns its exit status (128 + N when ended by
// signal N); fails when it could not be started.
Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace ferrowyn
