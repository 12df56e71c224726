// The start-up's and the shut-down's decisions, kept apart from the files, the network and the
// terminal that feed them, so that each one is a table of cases in the tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/play.hpp"

namespace ferrowyn {

// What the cloud fetch made with the stored session came back with.
enum class CloudFetch { saved_game, unauthorized, unreachable };

// What start-up does about it: the line printed before play (empty for none), whether the
// stored session still holds (otherwise the log-in dialogue runs), and whether play starts
// online.
struct FetchDecision {
    std::string notice;
    bool keep_session = false;
    bool online = false;
};
FetchDecision decide_after_fetch(CloudFetch fetch);

// Which copy of the game is loaded: the newer of the local file and the cloud copy (equal times
// prefer the local one, an empty cloud copy counts as time 0); the cloud copy alone when there
// is no local file; none offline without a local file, which ends the program.
enum class GameCopy { local, cloud, none };
GameCopy choose_game_copy(const std::optional<std::string>& local_text, std::string_view cloud_text, bool online);

// The line printed when no copy can be loaded.
std::string no_copy_notice();

// How the shut-down ends, from what it managed: the local write, the printing of the final
// sync's line, and whether a signal ended play (the terminal may then be gone, so a failed
// print is no error). A failed write ends with the write's error; a failed print with its own;
// otherwise the farewell, status 0.
enum class ShutdownEnd { local_write_failed, sync_print_failed, farewell };
ShutdownEnd decide_shutdown_end(bool saved_locally, bool sync_printed, bool stopped_by_signal);

// The exit status for an end.
int exit_status(ShutdownEnd end);

// The last lines on the normal screen: the log-out notice after "x", then the goodbye.
std::vector<std::string> farewell_lines(ExitKind exit_kind, std::string_view pseudo);

}  // namespace ferrowyn
