#pragma once
// Player support from the command line: list an account's saves and make one of them current
// again, for the player whose game was overwritten (a second computer, an emptied or cut
// local file, a clock gone wrong). Works on the store directly, beside running servers.

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace ferrowyn::server {

// What an operator needs to tell saves apart, read leniently from a save text: last line wins,
// unreadable values count as the game's defaults.
struct SaveSummary {
    double wallet = 0;
    double bank = 0;
    std::array<std::uint32_t, 5> levels{1, 1, 1, 1, 1};
};
SaveSummary summarize_save(std::string_view text);

// The text with one "temps" line, first, set to `time` in place of any it had, so the game
// prefers it over an older local save at its next start.
std::string with_save_time(std::string_view text, double time);

struct SupportCommand {
    CLI::App* saves = nullptr;
    CLI::App* restore = nullptr;
    std::string pseudo;
    std::int64_t save_id = 0;
};

// Adds "support saves PSEUDO" and "support restore PSEUDO ID" to the command line; returns the
// "support" command, to test whether it was given.
CLI::App* add_support_command(CLI::App& app, SupportCommand& command);

// Runs the command given on `db_url`; prints to `out`, errors to `err`; the exit status.
int run_support_command(const SupportCommand& command, const std::string& db_url, std::int64_t now, std::ostream& out,
                        std::ostream& err);

}  // namespace ferrowyn::server
