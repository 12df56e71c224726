/*
 * Fills a FileStamp from lstat, so a symbolic link, like anything that is not a regular file,
 * yields nothing.
 */
#include "file_stamp.hpp"

#include <sys/stat.h>

namespace ferrowyn::server {

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds and nanoseconds make one count: 2 s and 5 ns give 2000000005.
    stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return stamp;
}

}  // namespace ferrowyn::server
