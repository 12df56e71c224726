#pragma once
// The HTTP(S) front: Asio I/O threads, keep-alive, size limits, time-outs, access log,
// graceful stop on SIGTERM/SIGINT.

#include "auth.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace ferrowyn::server {

struct ServerOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8443;
    // Without TLS the server speaks plain HTTP (behind a TLS-terminating proxy).
    bool tls = true;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    std::string db_url;
    std::filesystem::path releases;
    std::size_t io_threads = 1;
    std::size_t hash_threads = 1;
    std::size_t hash_queue = 16;
    std::size_t store_threads = 4;
    std::size_t store_queue = 4096;
    HashCost hash_cost = HashCost::interactive();
    std::chrono::seconds handshake_timeout{10};
    // Idle keep-alive wait plus the reading of a whole request.
    std::chrono::seconds read_timeout{30};
    std::chrono::seconds write_timeout{300};
    std::chrono::seconds stop_grace{20};
    bool access_log = true;
};

// Serves until SIGTERM or SIGINT, then finishes the requests in flight. Prints the line
// "ferrowyn-server listening on <scheme>://<address>:<port>" on the standard output once
// ready (the port is the real one when 0 was asked). Returns the exit status.
int run_server(const ServerOptions& options);

// The command line of ferrowyn-server (`main` only calls this).
int server_main(int argc, char** argv);

} // namespace ferrowyn::server
