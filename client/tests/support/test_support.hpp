// What the client's unit tests need from the process on every platform: environment
// variables, a fresh private folder, the process id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#ifdef _WIN32
#include <process.h>
#include <stdlib.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

namespace ferrowyn::test {

inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes the variable on Windows
#else
    ::unsetenv(name);
#endif
}

inline std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

inline std::uint64_t process_id() {
#ifdef _WIN32
    return static_cast<std::uint64_t>(_getpid());
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

// A new folder under the system's temporary folder, named so that tests running side by side
// never share one.
inline std::filesystem::path fresh_folder(const std::string& prefix) {
    std::random_device seed;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         (prefix + "-" + std::to_string(process_id()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace ferrowyn::test
