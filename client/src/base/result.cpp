/*
 * Names the error kinds and builds the two text forms of an I/O error: describe adds any OS code
 * to the message, and diagnostic puts the kind's name in front.
 */
#include "base/result.hpp"

#include <iterator>

namespace ferrowyn {

std::string_view kind_name(ErrorKind kind) {
    // In the order of ErrorKind.
    static constexpr std::string_view NAMES[] = {
        "NotFound",     "PermissionDenied", "AlreadyExists", "StorageFull",  "ReadOnlyFileSystem",
        "IsADirectory", "NotADirectory",    "BrokenPipe",    "Interrupted",  "WouldBlock",
        "TimedOut",     "InvalidInput",     "UnexpectedEnd", "NotATerminal", "Other",
    };
    // The lookup indexes by the enum's value, so adding a kind without its name fails the build.
    static_assert(std::size(NAMES) == static_cast<std::size_t>(ErrorKind::other) + 1);
    return NAMES[static_cast<std::size_t>(kind)];
}

IoError with_context(std::string_view context, IoError error) {
    error.message = std::string(context) + " : " + error.message;
    return error;
}

std::string IoError::diagnostic() const {
    return std::string(kind_name(kind)) + ": " + describe();
}

std::string IoError::describe() const {
    if (code == 0) return message;
    return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace ferrowyn
