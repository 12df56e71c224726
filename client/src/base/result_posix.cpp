#include "base/result.hpp"

#include <cerrno>
#include <cstring>

namespace ferrowyn {

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); overloads
// pick whichever the C library declares. strerror itself is not thread-safe, and the cloud
// worker reports errors too.
[[maybe_unused]] std::string system_text(const char* gnu_result, const char*) {
    return gnu_result;
}
[[maybe_unused]] std::string system_text(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? std::string(buffer) : std::string("Unknown error");
}

}  // namespace

ErrorKind kind_of_os_error(int code) {
    switch (code) {
        case ENOENT: return ErrorKind::not_found;
        case EACCES:
        case EPERM: return ErrorKind::permission_denied;
        case EEXIST: return ErrorKind::already_exists;
        case ENOSPC:
        case EDQUOT: return ErrorKind::storage_full;
        case EROFS: return ErrorKind::read_only_file_system;
        case EISDIR: return ErrorKind::is_a_directory;
        case ENOTDIR: return ErrorKind::not_a_directory;
        case EPIPE: return ErrorKind::broken_pipe;
        case EINTR: return ErrorKind::interrupted;
        case EAGAIN: return ErrorKind::would_block;
        case ETIMEDOUT: return ErrorKind::timed_out;
        case EINVAL: return ErrorKind::invalid_input;
        case ENOTTY: return ErrorKind::not_a_terminal;
        default: return ErrorKind::other;
    }
}

IoError os_error(int code) {
    char buffer[256] = {};
    return IoError{code, system_text(strerror_r(code, buffer, sizeof buffer), buffer), kind_of_os_error(code)};
}

IoError last_os_error() {
    return os_error(errno);
}

}  // namespace ferrowyn
