#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/final_sync.hpp"
#include "app/login.hpp"
#include "app/startup.hpp"
#include "app/update.hpp"
#include "base/console_text.hpp"
#include "base/unicode.hpp"
#include "game/clock.hpp"
#include "game/production.hpp"
#include "reseau/api.hpp"
#include "storage/save_text.hpp"
#include "storage/storage.hpp"
#include "terminal/format.hpp"
#include "version/version.hpp"

namespace ferrowyn {
namespace {

// Set by SIGTERM and SIGHUP during play; the main loop ends like a quit key when it sees it.
std::atomic<bool> g_stop_requested{false};

void print_line(const std::string& text) {
    (void)write_text(stdout, text + "\n");
}

int fail(const IoError& error) {
    std::fflush(stdout);
    (void)write_text(stderr, "Error: " + error.diagnostic() + "\n");
    return 1;
}

// The end once the cloud worker runs: the process ends only when nothing of the network
// layer can be torn down under the worker. It waits for the upload in hand until `deadline`;
// past it the process ends at once, its streams flushed, without running any teardown.
int end_after_worker(CloudSync& sync, int status, std::chrono::steady_clock::time_point deadline) {
    if (finish_cloud_sync(sync, deadline)) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

// "Bon retour !" with what the empire made while away, or the plain welcome back.
void load_and_credit(Empire& empire, const std::string& text) {
    const double saved = load_save_text(empire, text, wall_clock_seconds());
    const double away = wall_clock_seconds() - saved;
    const double before = net_worth(empire);
    credit_time_away(empire, away);
    const double after = net_worth(empire);
    const double credited = std::isnan(away) ? 0.0 : std::clamp(away, 0.0, TIME_AWAY_CAP);
    if (credited >= 60) {
        const auto hours = static_cast<std::uint64_t>(credited / 3600);
        const auto minutes = static_cast<std::uint64_t>(credited / 60) % 60;
        push_message(empire, "Bon retour ! Pendant tes " + std::to_string(hours) + "h" + fmt_02(minutes) +
                                 " d'absence, l'empire a gagné " + format_money(after - before) + " de richesses.");
    } else {
        push_message(empire, "Partie chargée. Au boulot !");
    }
}

// After a terminal error, or when the terminal has gone away: the player's terminal is put
// back and the game written where possible before anything is reported.
void save_in_emergency(const Empire& empire, const std::filesystem::path& save_path) {
    emergency_restore_terminal();
    (void)write_local_save(save_path, save_text(empire));
}

}  // namespace

int app_main(int argc, char** argv) {
    prepare_console();
    const std::vector<std::string> arguments = program_arguments(argc, argv);

    Result<HttpAgent> built = build_http_agent();
    if (!built) {
        (void)write_text(stderr, "TLS indisponible : " + built.error().message + "\n");
        return 1;
    }
    const HttpAgent agent = std::move(built).value();
    if (const std::optional<int> restarted = update_at_start(agent, arguments)) return *restarted;
    if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end()) {
        print_line("ferrowyn " + std::string(GAME_VERSION));
        return 0;
    }

    const std::filesystem::path folder = data_folder();
    // What saves cut short by a kill left behind; a live game's own files are kept.
    (void)remove_stale_temporary_files(folder);
    print_banner();
    std::fflush(stdout);
    Terminal terminal = Terminal::standard();

    std::optional<Session> session = read_session(folder);
    bool online = false;
    std::string cloud_text;
    if (session) {
        Result<Compte> fetched = fetch_cloud_save(agent, session->jeton);
        const CloudFetch fetch = fetched                                                ? CloudFetch::saved_game
                                 : fetched.error().kind == ErrorKind::permission_denied ? CloudFetch::unauthorized
                                                                                        : CloudFetch::unreachable;
        const FetchDecision decision = decide_after_fetch(fetch);
        if (!decision.notice.empty()) print_line(decision.notice);
        online = decision.online;
        if (online) cloud_text = std::move(fetched.value().sauvegarde);
        if (!decision.keep_session) session.reset();
    }
    if (!session) {
        std::optional<LoginResult> login = login_screen(agent, folder, terminal);
        if (!login) return 0;
        session = Session{login->pseudo, login->compte.jeton};
        online = true;
        cloud_text = std::move(login->compte.sauvegarde);
    }

    const std::filesystem::path save_path = local_save_path(folder, session->pseudo);
    const std::optional<std::string> local_text = read_local_save(save_path);
    std::string chosen;
    switch (choose_game_copy(local_text, cloud_text, online)) {
        case GameCopy::local: chosen = *local_text; break;
        case GameCopy::cloud: chosen = cloud_text; break;
        case GameCopy::none: print_line(no_copy_notice()); return 0;
    }

    Empire empire = new_empire();
    if (trim_white_space(chosen).empty()) {
        push_message(empire, "Nouvelle partie ! Tes ateliers se mettent au travail.");
    } else {
        load_and_credit(empire, chosen);
    }
    empire.player_name = session->pseudo;

    std::optional<Result<CloudSync>> started;
    run_with_play_signals_blocked([&] { started.emplace(start_cloud_sync(agent, session->jeton, online)); });
    if (!started->ok()) {
        (void)write_text(stderr, "failed to spawn thread: " + started->error().message + "\n");
        return 1;
    }
    CloudSync sync = std::move(*started).value();
    send_save(sync, save_text(empire));

    // After an error there is no final upload to wait for: an idle worker gets the moment it
    // needs to end, one still uploading is cut off.
    auto end_now = [&](int status) {
        return end_after_worker(sync, status, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    };
    install_stop_handlers(g_stop_requested);
    if (Status began = begin_play_screen(terminal); !began) {
        save_in_emergency(empire, save_path);
        return end_now(fail(began.error()));
    }
    Result<ExitKind> ended = run_main_loop(empire, save_path, sync, terminal, g_stop_requested);
    const bool stopped_by_signal = g_stop_requested.load();
    if (!ended && !stopped_by_signal) {
        save_in_emergency(empire, save_path);
        return end_now(fail(ended.error()));
    }
    const ExitKind exit_kind = ended ? ended.value() : ExitKind::quit;

    if (stopped_by_signal) {
        // The terminal may be gone (its window closed): nothing waits on it.
        emergency_restore_terminal();
    } else if (Status left = end_play_screen(terminal); !left) {
        save_in_emergency(empire, save_path);
        return end_now(fail(left.error()));
    }

    const std::string final_text = save_text(empire);
    const Status written = write_local_save(save_path, final_text);
    // The worker's last upload began before this one and has the same deadline: by the end of
    // this one's, it is over too.
    const auto sync_deadline = std::chrono::steady_clock::now() + REQUEST_TIMEOUT;
    auto end_in_time = [&](int status) { return end_after_worker(sync, status, sync_deadline); };
    // The upload comes even when the disk refused the game: the cloud then keeps it.
    const auto upload = [&] { return upload_save(agent, session->jeton, final_text); };
    const Status printed = final_sync(stdout, written.ok(), upload);
    if (!printed && stopped_by_signal) (void)upload();
    switch (decide_shutdown_end(written.ok(), printed.ok(), stopped_by_signal)) {
        case ShutdownEnd::local_write_failed: return end_in_time(fail(written.error()));
        case ShutdownEnd::sync_print_failed: return end_in_time(fail(printed.error()));
        case ShutdownEnd::farewell: break;
    }

    if (exit_kind == ExitKind::logout) delete_session(folder);
    for (const std::string& line : farewell_lines(exit_kind, empire.player_name)) print_line(line);
    return end_in_time(exit_status(ShutdownEnd::farewell));
}

}  // namespace ferrowyn
