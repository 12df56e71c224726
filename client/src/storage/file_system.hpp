// The few file-system services the local files need, behind one small interface so that
// each platform has a file of its own (file_system_posix.cpp here).
#pragma once

#include <cstddef>
#include <cstdint>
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
// A symbolic link (a save linked into a synchronised folder) stays a link: the file it leads
// to is the one replaced, with its temporary file in that file's folder.
Status replace_file(const std::filesystem::path& file, std::string_view content, FileAccess access);

Status remove_file(const std::filesystem::path& file);

// A file written piece by piece as its bytes arrive (the update's download), created or
// emptied at open. Closed by close(), which reports what the system says only then, or
// quietly by the destructor on the paths that give up.
class StreamedFile {
  public:
    static Result<StreamedFile> create(const std::filesystem::path& file);
    StreamedFile(StreamedFile&& other) noexcept;
    StreamedFile& operator=(StreamedFile&& other) noexcept;
    ~StreamedFile();

    Status write(const char* data, std::size_t size);
    Status close();

  private:
    explicit StreamedFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // a descriptor or a HANDLE; -1 once closed
};
// Renames within one file system, replacing what `to` named.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a file's content, or a folder's entries (a rename), durable on disk.
Status flush_file_to_disk(const std::filesystem::path& file);
void flush_folder_to_disk(const std::filesystem::path& folder);

// The temporary files of replace_file are named after the process that writes them, so that
// a later start can tell those left by a process killed mid-write: ".ferrowyn-{pid}-{n}.tmp".
std::string temporary_file_name(std::uint64_t pid, std::uint64_t n);
// The process id in such a name; none for any other name.
std::optional<std::uint64_t> temporary_file_process(std::string_view name);

// Removes, in `folder` only, the temporary files of this program whose process has ended:
// regular files of the current user named as above. Returns how many went.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

// A path from UTF-8 text (Windows would otherwise read a narrow string in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The value of an environment variable naming a folder, or none when it is not set.
std::optional<std::filesystem::path> environment_folder(const char* name);

// Characters this platform refuses in a file name beyond the separators and control
// characters that every platform escapes.
bool is_reserved_in_file_name(char32_t c);

}  // namespace ferrowyn
