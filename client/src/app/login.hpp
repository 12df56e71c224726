// The log-in and registration dialogue, on the normal screen before play.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "reseau/http.hpp"
#include "reseau/json.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {

struct LoginResult {
    std::string pseudo;  // as typed, trimmed
    Compte compte;
};

// Loops until the player logs in or registers (the session file is then written), or gives
// up (none). The terminal is used for the masked password entry.
std::optional<LoginResult> login_screen(const HttpAgent& agent, const std::filesystem::path& data_folder,
                                        Terminal& terminal);

// The prompt, then one line of standard input, trimmed; none at end of input or on error.
std::optional<std::string> prompt_line(std::string_view prompt);

// The prompt, then key-by-key input shown as one "•" per character; none when cancelled
// (Esc, Control+C, a non-key event or a read error).
std::optional<std::string> prompt_secret(std::string_view prompt, Terminal& terminal);

}  // namespace ferrowyn
