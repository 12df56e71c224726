/*
 * Provides the update's process services on POSIX: the executable path read from the
 * /proc/self/exe link, mode 0755, and a child started with posix_spawn and waited for.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/result.hpp"
#include "reseau/process.hpp"

extern char** environ;

namespace ferrowyn {

Result<std::filesystem::path> running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return os_error(error.value());
    return path;
}

Status make_executable(const std::filesystem::path& file) {
    if (::chmod(file.c_str(), 0755) != 0) return last_os_error();
    return {};
}

Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings that
    // stay alive through the spawn.
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn reports failure through its return value, not errno.
    const int spawned = ::posix_spawn(&child, name.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) return os_error(spawned);
    int status = 0;
    // A wait interrupted by a signal (EINTR) is retried rather than reported.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return last_os_error();
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace ferrowyn
