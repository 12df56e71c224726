// Errors as values for the whole client: an I/O error carries the
// operating system's code, and a result is a value or such an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ferrowyn {

// What kind of failure an error is, whatever system reported it: what a player or a support
// request can act on ("the disk is full") without knowing the platform's codes.
enum class ErrorKind {
    not_found,
    permission_denied,
    already_exists,
    storage_full,
    read_only_file_system,
    is_a_directory,
    not_a_directory,
    broken_pipe,
    interrupted,
    would_block,
    timed_out,
    invalid_input,
    unexpected_end,
    not_a_terminal,
    other,
};

struct IoError {
    int code = 0;         // errno; 0 when the failure did not come from the system
    std::string message;  // the system's message for `code`, or our own text
    ErrorKind kind = ErrorKind::other;

    // "message (os error N)", or the message alone when there is no code: the event log's form.
    std::string describe() const;
    // "Kind: message (os error N)": the form that ends the program after "Error: ".
    std::string diagnostic() const;
};

// The kind of a system error code, and the kind's name as the diagnostic writes it.
ErrorKind kind_of_os_error(int code);
std::string_view kind_name(ErrorKind kind);

// The error of the system call that just failed, with the system's own message.
IoError last_os_error();
IoError os_error(int code);

// The error with what it was about in front of its message: "<context> : <message>".
IoError with_context(std::string_view context, IoError error);

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    Result(IoError error) : value_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(value_); }
    const T& value() const& { return std::get<T>(value_); }
    T&& value() && { return std::get<T>(std::move(value_)); }
    const IoError& error() const { return std::get<IoError>(value_); }

  private:
    std::variant<T, IoError> value_;
};

// Success without a value, or an error.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(IoError error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const IoError& error() const { return error_; }

  private:
    IoError error_;
    bool failed_ = false;
};

}  // namespace ferrowyn
