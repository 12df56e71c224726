// The few file-system services the local files need, behind one small interface so that
// each platform has a file of its own (file_system_posix.cpp here).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferrowyn {

enum class FileAccess {
    usual,       // what the user's umask allows
    owner_only,  // readable and writable by the owner alone, from the moment it exists
};

// Creates the folder and any missing parent, each new one private to the user.
Status make_directories(const std::filesystem::path& folder);

// The whole content, or none when the file is missing or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Replaces the whole content atomically: the bytes go to a new file in the same folder, are
// flushed to disk and renamed over the target, so a crash, a kill or a full disk leaves either
// the old content or the new one, never a part. On failure the temporary file is removed.
Status replace_file(const std::filesystem::path& file, std::string_view content,
                        FileAccess access);

Status remove_file(const std::filesystem::path& file);

// Characters this platform refuses in a file name beyond the separators and control
// characters that every platform escapes.
bool is_reserved_in_file_name(char32_t c);

}  // namespace ferrowyn
