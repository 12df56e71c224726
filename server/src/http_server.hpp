#pragma once
// The HTTP(S) front: Asio I/O threads, keep-alive, size limits, time-outs, access log,
// graceful stop on SIGTERM/SIGINT.

#include "auth.hpp"
#include "client_address.hpp"
#include "throttle.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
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
    // Open connections in total and per client address (trusted proxies count only in the total).
    // 0: 10 000, or fewer to fit the open-file limit.
    std::size_t max_connections = 0;
    std::size_t max_connections_per_address = 100;
    // A keep-alive connection closes after this many requests or this long.
    std::size_t keepalive_requests = 1000;
    std::chrono::seconds connection_lifetime{3600};
    // How often the releases folder and the certificate are looked at again.
    std::chrono::seconds watch_interval{2};
    bool access_log = true;
    // Log-in guesses, registrations, and the memory their counts may take.
    ThrottleLimits throttle;
    // Proxies whose X-Forwarded-For names the client.
    TrustedProxies trusted_proxies;
    // A second, plain-HTTP listener serving only GET /metrics, for the operator's scraper;
    // none when the port is empty. Kept off the players' port, so no player can read it.
    std::string metrics_address = "127.0.0.1";
    std::optional<unsigned short> metrics_port;
};

// Serves until SIGTERM or SIGINT, then finishes the requests in flight. Prints the line
// "ferrowyn-server listening on <scheme>://<address>:<port>" on the standard output once
// ready (the port is the real one when 0 was asked), after the line
// "ferrowyn-server metrics on http://<address>:<port>" when metrics are served. Returns the
// exit status.
int run_server(const ServerOptions& options);

// The command line of ferrowyn-server (`main` only calls this).
int server_main(int argc, char** argv);

}  // namespace ferrowyn::server
