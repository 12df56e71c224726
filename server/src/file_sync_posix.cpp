#include "file_sync.hpp"

#include "base/result.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace ferrowyn::server {

FileSync::FileSync(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ < 0) {
        throw std::runtime_error("cannot open " + path.string() + ": " + last_os_error().message);
    }
}

FileSync::~FileSync() {
    ::close(handle_);
}

void FileSync::sync() {
    // The flush covers the file, not the descriptor: what SQLite wrote through its own goes too.
    // This runs on the sync thread, beside the I/O threads: the system's text comes from the
    // thread-safe strerror_r behind last_os_error, never from strerror's shared buffer.
    if (::fdatasync(handle_) != 0) {
        throw std::runtime_error("fdatasync: " + last_os_error().message);
    }
}

}  // namespace ferrowyn::server
