#include "file_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ferrowyn::server {

FileSync::FileSync(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (handle_ < 0) {
        throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    }
}

FileSync::~FileSync() {
    ::close(handle_);
}

void FileSync::sync() {
    // The flush covers the file, not the descriptor: what SQLite wrote through its own goes too.
    if (::fdatasync(handle_) != 0) {
        throw std::runtime_error(std::string("fdatasync: ") + std::strerror(errno));
    }
}

} // namespace ferrowyn::server
