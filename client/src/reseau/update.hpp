// The version check at start and the replacement of the running executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
inline constexpr std::size_t PROGRESS_WIDTH = 40;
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
    std::FILE* out = stdout;
};
UpdateSettings default_update_settings();

// "\r   <bar> <percent>%": the download's progress line, rewritten in place after each chunk.
std::string progress_line(std::uint64_t downloaded, std::uint64_t expected);

// "<executable without extension>.<extension>", the extension replaced or added.
std::filesystem::path with_extension(const std::filesystem::path& executable, std::string_view extension);

// Nothing when there is nothing to do, or the text of what went wrong. When a newer version
// has been installed it runs it with `arguments` and ends the process with its status.
std::optional<std::string> check_for_update(const HttpAgent& agent, const std::vector<std::string>& arguments,
                                            const UpdateSettings& settings = default_update_settings());

// Steps of the check, for tests: fetch the signature, then the new file into `new_file`, and
// check its size and signature (the file is removed when it fails). Flushed to disk when it
// passes. Nothing is downloaded when the signature is missing or malformed.
std::optional<std::string> download_verified(const HttpAgent& agent, const std::string& remote_version,
                                             const std::filesystem::path& new_file, const UpdateSettings& settings);

// Puts the new file in the executable's place, the executable going to `old_file` first. If
// the new file cannot take the place, the executable is renamed back: the player is never left
// without a program. Each rename is made durable. `rename` is the file system's, or a test's.
using RenameFile = std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>;
std::optional<std::string> install_update(const std::filesystem::path& executable,
                                          const std::filesystem::path& new_file,
                                          const std::filesystem::path& old_file,
                                          const RenameFile& rename = rename_file);

}  // namespace ferrowyn
