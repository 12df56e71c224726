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
        case ENOENT:
            return ErrorKind::not_found;
        case EACCES:
        case EPERM:
            return ErrorKind::permission_denied;
        case EEXIST:
            return ErrorKind::already_exists;
        case ENOSPC:
        case EDQUOT:
            return ErrorKind::storage_full;
        case EROFS:
            return ErrorKind::read_only_file_system;
        case EISDIR:
            return ErrorKind::is_a_directory;
        case ENOTDIR:
            return ErrorKind::not_a_directory;
        case EPIPE:
            return ErrorKind::broken_pipe;
        case EINTR:
            return ErrorKind::interrupted;
        case EAGAIN:
            return ErrorKind::would_block;
        case ETIMEDOUT:
            return ErrorKind::timed_out;
        case EINVAL:
            return ErrorKind::invalid_input;
        case ENOTTY:
            return ErrorKind::not_a_terminal;
        default:
            return ErrorKind::other;
    }
}

std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::not_found:
            return "NotFound";
        case ErrorKind::permission_denied:
            return "PermissionDenied";
        case ErrorKind::already_exists:
            return "AlreadyExists";
        case ErrorKind::storage_full:
            return "StorageFull";
        case ErrorKind::read_only_file_system:
            return "ReadOnlyFileSystem";
        case ErrorKind::is_a_directory:
            return "IsADirectory";
        case ErrorKind::not_a_directory:
            return "NotADirectory";
        case ErrorKind::broken_pipe:
            return "BrokenPipe";
        case ErrorKind::interrupted:
            return "Interrupted";
        case ErrorKind::would_block:
            return "WouldBlock";
        case ErrorKind::timed_out:
            return "TimedOut";
        case ErrorKind::invalid_input:
            return "InvalidInput";
        case ErrorKind::unexpected_end:
            return "UnexpectedEnd";
        case ErrorKind::not_a_terminal:
            return "NotATerminal";
        case ErrorKind::other:
            break;
    }
    return "Other";
}

std::string IoError::diagnostic() const {
    return std::string(kind_name(kind)) + ": " + describe();
}

std::string IoError::describe() const {
    if (code == 0) return message;
    return message + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) {
    char buffer[256] = {};
    return IoError{code, system_text(strerror_r(code, buffer, sizeof buffer), buffer), kind_of_os_error(code)};
}

IoError last_os_error() {
    return os_error(errno);
}

}  // namespace ferrowyn
