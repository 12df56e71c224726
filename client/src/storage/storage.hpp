// The files on the player's computer, all in one per-user data folder: the session file
// ("session.txt") and one local save file per account ("sauvegarde-{pseudo}.txt").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/file_system.hpp"
#include "base/unicode.hpp"

namespace ferrowyn {

// The remembered log-in. The session token is `jeton` where it is stored or sent (this record,
// session.txt, the server's JSON) and `token` in code everywhere else.
struct Session {
    std::string pseudo;
    std::string jeton;
};

// APPDATA\Ferrowyn when APPDATA is set (to anything), else $HOME/.local/share/ferrowyn, else
// ./.local/share/ferrowyn; a null argument stands for an unset variable.
std::filesystem::path data_folder_for(const char* appdata, const char* home);
// The folder from the environment, created with its parents (a failure shows later, when a
// file cannot be written).
std::filesystem::path data_folder();

// None when the file is missing, unreadable, not UTF-8, or has no space once trimmed.
std::optional<Session> read_session(const std::filesystem::path& folder);
// "{pseudo} {jeton}", readable by the owner only. Errors are ignored: the log-in then holds
// for this run only.
void write_session(const std::filesystem::path& folder, std::string_view pseudo, std::string_view jeton);
void delete_session(const std::filesystem::path& folder);

// "sauvegarde-" + the lower-case pseudo + ".txt". Characters that cannot stand in a file name
// (path separators, control characters, and "%" itself) are written "%XX" per byte, so that
// the file always lies inside the folder and two pseudos never share a name by escaping.
std::string local_save_name(std::string_view pseudo);
std::filesystem::path local_save_path(const std::filesystem::path& folder, std::string_view pseudo);

// The text unchanged, or none when the file is missing, unreadable or not UTF-8.
std::optional<std::string> read_local_save(const std::filesystem::path& file);
// Replaces the whole file atomically; the error carries the system's message.
Status write_local_save(const std::filesystem::path& file, std::string_view text);

}  // namespace ferrowyn
