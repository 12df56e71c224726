/*
 * Runs the server as a child process and reads the child's standard output through a pipe until a
 * complete "listening on" line arrives. The port is then parsed from the digits after the last
 * colon of that line, and from any "metrics on" line. Standard error is appended to the log file.
 * terminate sends SIGTERM and polls for the exit for up to 30 seconds; it clears pid_ only once
 * the child is reaped, so the destructor SIGKILLs and reaps any child still left. RawConnection
 * binds a TCP socket to a chosen loopback source before connecting, and closed_by_server polls
 * that socket for readability.
 */
#include "server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ferrowyn::server::testing {

ServerProcess::ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& log_file) {
    int out[2];
    if (pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // execv needs mutable char*, so argv points into a local copy of the args that outlives the
    // call; argv[0] must be a path, since execv does not search PATH.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Opened before fork so the child inherits the descriptor; if opening fails, the child keeps
    // the parent's standard error.
    const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_ = fork();
    // In the child, stdout is redirected into the pipe and both original pipe descriptors are
    // closed; exit code 127 reports an exec that failed.
    if (pid_ == 0) {
        dup2(out[1], 1);
        if (log >= 0) {
            dup2(log, 2);
        }
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end, so read returns 0 once the child exits or closes stdout,
    // and the loop ends early instead of waiting out the deadline.
    close(out[1]);
    if (log >= 0) {
        close(log);
    }
    // The "listening on" line comes last, once the server is ready; a "metrics on" line may
    // come before it.
    std::string output;
    // Readiness needs the newline after "listening on", so the port is never parsed from a
    // half-written line.
    const auto ready = [&output] {
        const auto at = output.find("listening on");
        return at != std::string::npos && output.find('\n', at) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        // The 200 ms poll timeout lets the deadline be rechecked while the child stays silent.
        if (poll(&pfd, 1, 200) > 0) {
            char buffer[256];
            const auto n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    const auto port_of = [](const std::string& line) {
        const auto colon = line.rfind(':');
        return static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
    };
    if (!ready()) {
        terminate();
        throw std::runtime_error("ferrowyn-server did not start; see " + log_file.string());
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("listening on") != std::string::npos) {
            port_ = port_of(line);
        } else if (line.find("metrics on") != std::string::npos) {
            metrics_port_ = port_of(line);
        }
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Returns -1 when no child is running, when the child died from a signal, or after 30 s without an
// exit; in that last case pid_ stays set for the destructor.
int ServerProcess::terminate() {
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

RawConnection::RawConnection(const std::string& source, unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("cannot connect from " + source);
    }
}

RawConnection::~RawConnection() {
    close(fd_);
}

bool RawConnection::closed_by_server(int wait_ms) const {
    pollfd pfd{fd_, POLLIN, 0};
    // A timeout or poll error means not closed. When the socket is readable, recv returning 0
    // (orderly close) or an error counts as closed, while a pending data byte returns 1 and counts
    // as open.
    if (poll(&pfd, 1, wait_ms) <= 0) {
        return false;
    }
    char byte = 0;
    return recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace ferrowyn::server::testing
