#pragma once
// Starts the real ferrowyn-server binary for a test and stops it with SIGTERM.

#include <filesystem>
#include <string>
#include <vector>

namespace ferrowyn::server::testing {

class ServerProcess {
  public:
    // Starts the binary with `args` and waits for its "listening on" line; the standard error
    // goes to `log_file`. Throws when the server does not come up.
    ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& log_file);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned short port() const { return port_; }
    // The metrics listener's port, 0 when the server serves none.
    unsigned short metrics_port() const { return metrics_port_; }
    // Sends SIGTERM and returns the exit status (-1 when killed by a signal or too slow).
    int terminate();

  private:
    int pid_ = -1;
    unsigned short port_ = 0;
    unsigned short metrics_port_ = 0;
};

// A bare TCP connection from `source` (an address of 127.0.0.0/8) to the loopback port, for
// tests that hold connections open without speaking; closed when destroyed.
class RawConnection {
  public:
    RawConnection(const std::string& source, unsigned short port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    // True when the server closed the connection within `wait_ms`.
    bool closed_by_server(int wait_ms) const;

  private:
    int fd_ = -1;
};

}  // namespace ferrowyn::server::testing
