// The version check at start and the replacement of the running executable. Nothing here
// prints: what the player sees of it is told through `UpdateReport`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "reseau/http.hpp"
#include "storage/file_system.hpp"

namespace ferrowyn {

inline constexpr std::size_t CHUNK_SIZE = 65536;
// A hostile or broken server must not fill the disk.
inline constexpr std::uint64_t MAX_DOWNLOAD_SIZE = 256ull * 1024 * 1024;

// The executable asked from the server: the build for this platform.
std::string_view download_name();

std::vector<std::uint32_t> parse_version(std::string_view text);
bool version_is_newer(std::string_view remote, std::string_view local);

struct UpdateSettings {
    std::string game_version;
    std::string download_name;
    std::string public_key;  // minisign public key line
    std::uint64_t max_download = MAX_DOWNLOAD_SIZE;
};
UpdateSettings default_update_settings();

// Called once the new file is created (`downloaded` 0), then after each piece written, with the
// size the server announced (0 when it announced none). A failure stops the download with that
// error.
using DownloadProgress = std::function<Status(std::uint64_t downloaded, std::uint64_t expected)>;

// What the update tells the player about as it goes; either may be empty.
struct UpdateReport {
    std::function<void(std::string_view remote_version)> new_version;  // before the download
    DownloadProgress progress;
};

// "<executable without extension>.<extension>", the extension replaced or added.
std::filesystem::path with_extension(const std::filesystem::path& executable, std::string_view extension);

// Asks the server for its version and, when it is newer than ours, downloads, checks and puts
// it in place of the running executable. Returns the executable to start when a new version
// was installed, none when ours is the newest.
Result<std::optional<std::filesystem::path>> install_newer_version(const HttpAgent& agent,
                                                                   const UpdateSettings& settings,
                                                                   const UpdateReport& report);

// Steps of the update, for tests: fetch the signature, then the new file into `new_file`, and
// check its size and signature (the file is removed when it fails). Flushed to disk when it
// passes. Nothing is downloaded when the signature is missing or malformed.
Status download_verified(const HttpAgent& agent, const std::string& remote_version,
                         const std::filesystem::path& new_file, const UpdateSettings& settings,
                         const DownloadProgress& progress = {});

// Puts the new file in the executable's place, the executable going to `old_file` first. If
// the new file cannot take the place, the executable is renamed back: the player is never left
// without a program. Each rename is made durable. `rename` is the file system's, or a test's.
using RenameFile = std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>;
Status install_update(const std::filesystem::path& executable, const std::filesystem::path& new_file,
                      const std::filesystem::path& old_file, const RenameFile& rename = rename_file);

}  // namespace ferrowyn
