// The whole program: start-up, play and shut-down. main() only calls app_main.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "game/empire.hpp"
#include "reseau/cloud_sync.hpp"
#include "terminal/play.hpp"
#include "terminal/terminal.hpp"

namespace ferrowyn {

inline constexpr double SAVE_INTERVAL = 30.0;

// Plays turn after turn until a quit or logout key, a terminal error, or `stop` turning true
// (set from a signal handler), which ends play like a quit key.
Result<ExitKind> run_main_loop(Empire& empire, const std::filesystem::path& save_path, const CloudSync& sync,
                               Terminal& terminal, const std::atomic<bool>& stop);

void print_banner();

// SIGTERM, SIGHUP, SIGINT and SIGQUIT (a system shutdown, the terminal window closed, kill)
// set `stop`, so play ends like a quit key: the game is saved and uploaded. Those handlers only
// store to the atomic. SIGTSTP gives the terminal back before the process stops, and SIGCONT
// takes play mode up again with a full redraw.
void install_stop_handlers(std::atomic<bool>& stop);

// Runs `start_thread` with the signals of play blocked, so that the thread it starts inherits
// them blocked: their handlers then always run on the main thread, which owns the terminal.
void run_with_play_signals_blocked(const std::function<void()>& start_thread);

// Platform set-up of the standard streams before anything is printed (UTF-8 and colour
// sequences on the Windows console; nothing elsewhere).
void prepare_console();

// The command-line arguments after the program name, as UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv);

int app_main(int argc, char** argv);

}  // namespace ferrowyn
