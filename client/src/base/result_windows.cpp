/*
 * Maps Windows error codes to the platform-neutral error kinds and builds errors carrying the
 * system's own text. last_os_error reads GetLastError and hands the code to os_error, which
 * fetches the message, trims it and classifies the code.
 */
#include "base/result.hpp"

#include <windows.h>

#include "base/win32_text.hpp"

namespace ferrowyn {

ErrorKind kind_of_os_error(int code) {
    // The cast is there because the Windows error constants are unsigned DWORD values.
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ErrorKind::not_found;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return ErrorKind::permission_denied;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return ErrorKind::already_exists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ErrorKind::storage_full;
        case ERROR_WRITE_PROTECT: return ErrorKind::read_only_file_system;
        case ERROR_DIRECTORY: return ErrorKind::not_a_directory;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return ErrorKind::broken_pipe;
        case ERROR_TIMEOUT:
        case WAIT_TIMEOUT: return ErrorKind::timed_out;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME: return ErrorKind::invalid_input;
        case ERROR_HANDLE_EOF: return ErrorKind::unexpected_end;
        case ERROR_INVALID_HANDLE: return ErrorKind::not_a_terminal;
        default: return ErrorKind::other;
    }
}

// Windows reports its own failures through GetLastError; the system's text for a code comes
// from FormatMessage, in the user's language, without the line end it carries.
IoError os_error(int code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A length of 0 means FormatMessage found no text for the code, so a fixed message is used.
    std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : "Unknown error";
    // The buffer came from the system's allocator and is released with LocalFree once it has been
    // copied.
    if (text != nullptr) LocalFree(text);
    // The trailing line end, spaces and full stop are dropped so the text fits "message (os error
    // N)": "Access is denied.\r\n" becomes "Access is denied".
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return IoError{code, std::move(message), kind_of_os_error(code)};
}

IoError last_os_error() {
    return os_error(static_cast<int>(GetLastError()));
}

}  // namespace ferrowyn
