/*
 * Writes the closing cloud line: the prefix first, then the upload runs, then one of four outcome
 * texts, chosen by the two flags, is appended.
 */
#include "app/final_sync.hpp"

#include "base/console_text.hpp"
#include "terminal/format.hpp"

namespace ferrowyn {

std::string final_sync_outcome(bool uploaded, bool saved_locally) {
    if (uploaded && saved_locally) return styled("✔ sauvegardé sur ton compte", Color::green);
    if (uploaded) return styled("✔ sauvegardé sur ton compte, mais pas sur ce PC", Color::yellow);
    if (saved_locally) return styled("hors-ligne : sauvegardé sur ce PC, envoi au prochain lancement", Color::yellow);
    return styled("✗ partie non sauvegardée : ni sur ce PC, ni sur ton compte", Color::red);
}

Status final_sync(std::FILE* out, bool saved_locally, const std::function<Status()>& upload) {
    if (!write_text(out, " Synchronisation avec le cloud... ")) return last_os_error();
    // Only acceptance counts; the upload's error detail is dropped.
    const bool accepted = upload().ok();
    (void)write_text(out, final_sync_outcome(accepted, saved_locally) + "\n");
    // Success here means only that the prefix was written; a failed outcome write is ignored.
    return {};
}

}  // namespace ferrowyn
