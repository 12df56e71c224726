#pragma once
// What an operator should hear about the releases folder: the server serves it as it stands,
// so a missing folder or a version file clients cannot read would otherwise go unnoticed
// until players stop getting updates.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::server {

// Why a version.txt text is not a version the client can compare (numbers separated by
// dots, such as 0.1.3, with white space around), or nothing when it is one.
std::optional<std::string> version_problem(std::string_view text);

// One line per problem of the folder and its version.txt; empty when all is well.
std::vector<std::string> releases_problems(const std::filesystem::path& folder);

}  // namespace ferrowyn::server
