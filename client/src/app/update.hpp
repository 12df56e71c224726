// The self-update at start as the player sees it: the new version announced, the download's
// progress, and the new program started in place of this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reseau/http.hpp"

namespace ferrowyn {

inline constexpr std::size_t PROGRESS_WIDTH = 40;

// "\r   <bar> <percent>%": the download's progress line, rewritten in place after each piece.
std::string progress_line(std::uint64_t downloaded, std::uint64_t expected);

// Installs a newer version when the server has one and runs it with `arguments`; returns its
// exit status, which this process then ends with. None when this version goes on: it is the
// newest, or the update failed, which is shown in one grey line and is not fatal.
std::optional<int> update_at_start(const HttpAgent& agent, const std::vector<std::string>& arguments);

}  // namespace ferrowyn
