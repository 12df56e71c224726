#pragma once
// What tells whether a file changed, read without following a symbolic link.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ferrowyn::server {

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; nothing for anything else, a symbolic link included.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

}  // namespace ferrowyn::server
