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

std::string IoError::describe() const {
    if (code == 0) return message;
    return message + " (os error " + std::to_string(code) + ")";
}

IoError os_error(int code) {
    char buffer[256] = {};
    return IoError{code, system_text(strerror_r(code, buffer, sizeof buffer), buffer)};
}

IoError last_os_error() {
    return os_error(errno);
}

}  // namespace ferrowyn
