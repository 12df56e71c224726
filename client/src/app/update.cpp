/*
 * Drives the start-up self-update as the player sees it. install_newer_version checks, downloads
 * and installs, and calls back into the report: its callbacks print the announcement and a
 * progress line that is rewritten in place. When an executable is installed, it runs with the same
 * arguments and its exit status is returned. Any error is shown in one grey line, and this version
 * goes on.
 */
#include "app/update.hpp"

#include <cstdio>

#include "base/console_text.hpp"
#include "base/format.hpp"
#include "reseau/process.hpp"
#include "reseau/update.hpp"
#include "terminal/format.hpp"
#include "version/version.hpp"

namespace ferrowyn {
namespace {

void print_line(const std::string& text) {
    (void)write_text(stdout, text + "\n");
}

}  // namespace

std::string progress_line(std::uint64_t downloaded, std::uint64_t expected) {
    // The caller must keep expected above zero, and the progress callback filters it. Example: 512
    // of 2048 gives 0.25, a quarter-filled bar and " 25%".
    const double fraction = static_cast<double>(downloaded) / static_cast<double>(expected);
    return "\r   " + styled(progress_bar(fraction, PROGRESS_WIDTH), Color::green) + " " +
           align_right(fmt_fixed(fraction * 100, 0), 3) + "%";
}

std::optional<int> update_at_start(const HttpAgent& agent, const std::vector<std::string>& arguments) {
    bool download_began = false;
    UpdateReport report;
    report.new_version = [](std::string_view remote) {
        print_line(styled(" ✦ Nouvelle version " + std::string(remote) + " disponible (tu as " +
                              std::string(GAME_VERSION) + "), téléchargement...",
                          TextStyle{Color::yellow, std::nullopt, true}));
    };
    report.progress = [&](std::uint64_t downloaded, std::uint64_t expected) -> Status {
        download_began = true;
        // A zero count or an unknown size prints nothing, since there is no fraction to show.
        if (downloaded == 0 || expected == 0) return {};
        if (!write_text(stdout, progress_line(downloaded, expected))) {
            // A failed write to stdout is returned as the callback's failure.
            return with_context("sortie standard", last_os_error());
        }
        return {};
    };
    // Returns nullopt, so each failure path can return its result directly.
    const auto give_up = [](const IoError& error) {
        print_line(styled(" (vérification des mises à jour impossible : " + error.describe() + ")", Color::dark_grey));
        return std::nullopt;
    };

    const Result<std::optional<std::filesystem::path>> installed =
        install_newer_version(agent, default_update_settings(), report);
    // The progress line is rewritten in place: whatever comes next starts on a line of its own.
    if (download_began) (void)write_text(stdout, "\n");
    if (!installed) return give_up(installed.error());
    const std::optional<std::filesystem::path>& executable = installed.value();
    // No path means no newer version was installed, so this version goes on.
    if (!executable) return std::nullopt;

    print_line(styled(" ✦ Mise à jour installée, redémarrage...", TextStyle{Color::green, std::nullopt, true}));
    // The new program's exit status becomes this process's result, and a failure to start it is
    // shown like any update failure.
    const Result<int> status = run_and_wait(*executable, arguments);
    if (!status) return give_up(status.error());
    return status.value();
}

}  // namespace ferrowyn
