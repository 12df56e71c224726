/*
 * Turns what start-up and shut-down observed into plain decisions: what the cloud fetch means for
 * the session and for online play, which saved copy to load, how the program ends and with which
 * status, and the farewell lines. Each function only maps its inputs to a result, and the caller
 * does the printing, loading and exiting.
 */
#include "app/startup.hpp"

#include "storage/save_text.hpp"
#include "terminal/format.hpp"

namespace ferrowyn {

FetchDecision decide_after_fetch(CloudFetch fetch) {
    switch (fetch) {
        // A fetched game keeps the session and starts online with nothing printed.
        case CloudFetch::saved_game: return {"", true, true};
        case CloudFetch::unauthorized:
            return {styled("   Session expirée, reconnecte-toi.", Color::yellow), false, false};
        case CloudFetch::unreachable: break;
    }
    // Only the unreachable case gets here: the stored session is kept and play starts offline.
    return {styled("   Pas de réseau : tu joues hors-ligne, tout sera synchronisé au retour du wifi.", Color::yellow),
            true, false};
}

GameCopy choose_game_copy(const std::optional<std::string>& local_text, std::string_view cloud_text, bool online) {
    if (local_text) return save_time_of(*local_text) >= save_time_of(cloud_text) ? GameCopy::local : GameCopy::cloud;
    return online ? GameCopy::cloud : GameCopy::none;
}

std::string no_copy_notice() {
    return styled("   Aucune sauvegarde sur ce PC : connecte-toi à internet pour récupérer ta partie.", Color::red);
}

ShutdownEnd decide_shutdown_end(bool saved_locally, bool sync_printed, bool stopped_by_signal) {
    if (!saved_locally) return ShutdownEnd::local_write_failed;
    if (!sync_printed && !stopped_by_signal) return ShutdownEnd::sync_print_failed;
    return ShutdownEnd::farewell;
}

int exit_status(ShutdownEnd end) {
    // Only the farewell ends with 0, and both failure ends share 1.
    return end == ShutdownEnd::farewell ? 0 : 1;
}

std::vector<std::string> farewell_lines(ExitKind exit_kind, std::string_view pseudo) {
    std::vector<std::string> lines;
    if (exit_kind == ExitKind::logout) {
        lines.emplace_back(" Déconnecté. À la prochaine relance, tu pourras changer de compte.");
    }
    lines.push_back(" À bientôt, " + std::string(pseudo) + " !");
    return lines;
}

}  // namespace ferrowyn
