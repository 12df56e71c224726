#include <chrono>
#include <cmath>

#include "game/actions.hpp"
#include "game/production.hpp"
#include "app/app.hpp"
#include "storage/save_text.hpp"
#include "storage/storage.hpp"
#include "terminal/screen.hpp"

namespace ferrowyn {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

Result<ExitKind> run_main_loop(Empire& empire, const std::filesystem::path& save_path, const CloudSync& sync,
                               Terminal& terminal, const std::atomic<bool>& stop) {
    // The header of the very first frame shows what the start-up found, not the default.
    empire.cloud_online = online_flag(sync);
    // The game is on screen at once rather than after the first key wait.
    if (Status drawn = draw_frame(terminal, render_screen(empire)); !drawn) return drawn.error();
    Clock::time_point last_tick = Clock::now();
    Clock::time_point last_save = last_tick;
    while (true) {
        if (stop.load(std::memory_order_relaxed)) return ExitKind::quit;

        Result<std::optional<KeyPress>> key = next_key_press(terminal);
        if (!key) return key.error();
        if (const std::optional<KeyPress>& press = key.value()) {
            switch (key_command(*press)) {
                case KeyCommand::quit: return ExitKind::quit;
                case KeyCommand::logout: return ExitKind::logout;
                case KeyCommand::game_key: handle_key(empire, press->code); break;
            }
        }

        // The elapsed time goes to the rules unchanged, however long the turn was.
        tick(empire, seconds_between(last_tick, Clock::now()), true);
        last_tick = Clock::now();

        empire.cloud_online = online_flag(sync);

        if (std::floor(seconds_between(last_save, Clock::now())) >= SAVE_INTERVAL) {
            std::string text = save_text(empire);
            if (auto written = write_local_save(save_path, text); !written) {
                push_message(empire, "Sauvegarde locale impossible : " + written.error().describe());
            }
            send_save(sync, std::move(text));
            last_save = Clock::now();
        }

        if (Status drawn = draw_frame(terminal, render_screen(empire)); !drawn) return drawn.error();
    }
}

}  // namespace ferrowyn
