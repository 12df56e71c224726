#pragma once
// Pseudo and password rules shared by registration and log-in.

#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::server {

inline constexpr std::size_t PSEUDO_MIN_CHARS = 3;
inline constexpr std::size_t PSEUDO_MAX_CHARS = 24;
inline constexpr std::size_t PASSWORD_MIN_BYTES = 8;
inline constexpr std::size_t PASSWORD_MAX_BYTES = 1024;

// The key under which a pseudo is unique: its full Unicode lower case (root locale), exactly
// as the client lower-cases it for its save file name, so two accounts never share one local
// file. Empty when the text is not valid UTF-8.
std::optional<std::string> pseudo_key(std::string_view pseudo);

// The French text of the first rule the pseudo breaks, or nothing when it is valid:
// 3 to 24 characters, each a letter of any script, a digit, '-', '_' or '.'.
std::optional<std::string> pseudo_problem(std::string_view pseudo);

// The French text of the password rule broken (8 to 1024 bytes), or nothing.
std::optional<std::string> password_problem(std::string_view password);

}  // namespace ferrowyn::server
