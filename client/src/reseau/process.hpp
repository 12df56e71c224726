// Operating-system services of the self-update, one implementation file per platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowyn {

// The path of the running executable, or the system's reason why it is unknown.
struct ExecutablePath {
    std::optional<std::filesystem::path> path;
    std::string error;
};
ExecutablePath running_executable();

// Gives the file the permission to be started (where the platform has one).
bool make_executable(const std::filesystem::path& file, std::string& error);

// Starts `program` with `arguments` (after the program name), the same environment and the
// same standard streams, and waits for it. Returns its exit status (128 + N when ended by
// signal N), or none with `error` set when it could not be started.
std::optional<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                std::string& error);

}  // namespace ferrowyn
