/*
 * Turns the command line into ServerOptions and starts the server, or runs the support subcommand
 * instead. CLI11 binds each option either to a local or straight to a field of `options`, and
 * values taken in other units (MiB, seconds) are converted back after parsing. When the support
 * subcommand was parsed, only the data folder and store URL are worked out, and the listen and TLS
 * checks never run. Otherwise each failed check prints to standard error and returns 2, warnings
 * print and go on, and the data and releases folders are created before run_server takes over.
 */
#include "http_server.hpp"
#include "support.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace ferrowyn::server {
namespace {

// An environment variable that is set but empty counts as unset; with neither variable usable, the
// path is relative to the working directory.
std::filesystem::path default_data_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "ferrowyn-server";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".local/share/ferrowyn-server";
    }
    return std::filesystem::path(".local/share/ferrowyn-server");
}

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback).
std::optional<std::pair<std::string, unsigned short>> split_listen(const std::string& text) {
    // The last colon splits host from port, so an IPv6 host keeps its own colons: "[::1]:8443"
    // gives host "[::1]" and port "8443".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    const std::string port_text = text.substr(colon + 1);
    // Brackets go only when both ends have them; a bare "::1:80" still splits at its last colon,
    // giving host "::1" and port 80.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        host = "127.0.0.1";
    }
    // Five digits at most and digits only, so strtol sees no sign and cannot overflow; "70000"
    // passes here and is refused by the range check below.
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const long port = std::strtol(port_text.c_str(), nullptr, 10);
    // Port 0 passes: the system picks a free port, and run_server prints the one it bound.
    if (port > 65535) {
        return std::nullopt;
    }
    return std::pair{host, static_cast<unsigned short>(port)};
}

// A textual test with no name lookup: only "localhost", "::1" and text starting "127." count as
// loopback.
bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace

int server_main(int argc, char** argv) {
    CLI::App app{"ferrowyn-server: accounts, cloud saves, version file and downloads of Ferrowyn"};
    app.set_version_flag("--version", "ferrowyn-server " FERROWYN_SERVER_VERSION);
    ServerOptions options;
    // hardware_concurrency may report 0, and the max keeps every thread count derived from `cores`
    // at 1 or more; with 8 cores the defaults are 8 I/O threads and 16 store threads, and with 1
    // core they are 1 and 4.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::string listen = "127.0.0.1:8443";
    std::string data;
    std::string db;
    std::string releases;
    std::string cert;
    std::string key;
    bool plain = false;
    bool cheap_hash = false;
    std::size_t io_threads = cores;
    std::size_t store_threads = std::max<std::size_t>(4, 2 * cores);

    app.add_option("--listen", listen, "Address and port to listen on (HOST:PORT, port 0 = any free port)")
        ->capture_default_str();
    app.add_option("--cert", cert, "PEM certificate chain for TLS");
    app.add_option("--key", key, "PEM private key for TLS");
    app.add_flag("--plain", plain, "Speak plain HTTP, for running behind a TLS-terminating proxy");
    app.add_option("--data", data, "Data folder (default: $XDG_DATA_HOME or ~/.local/share, then ferrowyn-server)");
    app.add_option("--db", db, "Store: sqlite:PATH (default: ferrowyn.db in the data folder) or postgresql://...");
    app.add_option("--releases", releases,
                   "Folder of version.txt and the downloads (default: releases in the data folder)");
    app.add_option("--threads", io_threads, "I/O threads")->capture_default_str()->check(CLI::Range(1, 256));
    // The option is kept so that, after parsing, its count() tells whether the user gave
    // --store-threads or the default still applies.
    auto* store_threads_option =
        app.add_option("--store-threads", store_threads,
                       "Threads (and PostgreSQL connections) for store work (default: 2 with SQLite)")
            ->capture_default_str()
            ->check(CLI::Range(1, 256));
    std::vector<std::string> trusted;
    app.add_option("--trust-proxy", trusted,
                   "Proxy address or network (ADDR or ADDR/PREFIX, repeatable) whose X-Forwarded-For header names "
                   "the client; other peers' headers are ignored");
    app.add_option("--registrations-per-address", options.throttle.registrations_per_address_hour,
                   "Registrations allowed per client address and hour (0: no limit)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    app.add_option("--registrations-per-minute", options.throttle.registrations_per_minute,
                   "Registrations allowed in total per minute (0: no limit)")
        ->capture_default_str()
        ->check(CLI::Range(0, 1000000));
    // The throttle's byte budget is offered in MiB: shifting right by 20 divides by 1 MiB, and the
    // value is shifted back after parsing.
    std::size_t throttle_mib = options.throttle.memory_bytes >> 20;
    app.add_option("--throttle-memory", throttle_mib, "MiB kept at most for the counts of guesses and registrations")
        ->capture_default_str()
        ->check(CLI::Range(1, 65536));
    // The range refuses 0 on the command line; run_server derives the cap from the open-file limit
    // only when this field is 0.
    app.add_option("--max-connections", options.max_connections,
                   "Open connections in total; when full, the one idle for longest is closed "
                   "(default: 10000, or fewer to fit the open-file limit)")
        ->check(CLI::Range(1, 10000000));
    app.add_option("--max-connections-per-address", options.max_connections_per_address,
                   "Open connections per client address (trusted proxies count only in the total)")
        ->capture_default_str()
        ->check(CLI::Range(1, 10000000));
    app.add_option("--keepalive-requests", options.keepalive_requests,
                   "Requests served on one connection before it closes")
        ->capture_default_str()
        ->check(CLI::Range(1, 100000000));
    // Seconds are held as plain numbers for CLI11 and turned back into durations after parsing.
    std::size_t lifetime = static_cast<std::size_t>(options.connection_lifetime.count());
    app.add_option("--connection-lifetime", lifetime,
                   "Seconds after which a keep-alive connection closes once its answer is sent")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000000));
    std::size_t grace = static_cast<std::size_t>(options.stop_grace.count());
    app.add_option("--stop-grace", grace,
                   "Seconds SIGTERM waits for requests in flight; then the rest are closed, store work is "
                   "abandoned and the exit status is 1")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    std::string metrics_listen;
    app.add_option("--metrics-listen", metrics_listen,
                   "Serve GET /metrics (Prometheus text format) over plain HTTP on this HOST:PORT, apart from the "
                   "players' port; \":PORT\" is loopback. Anyone who reaches it reads the counters: keep it on "
                   "loopback or a private network (default: no metrics)");
    // Test runs only: the cheapest argon2id parameters, so a suite does not spend seconds hashing.
    app.add_flag("--insecure-test-hash", cheap_hash)->group("");
    // The support subcommand is registered before parsing so CLI11 can recognise it; CLI11_PARSE
    // returns from server_main on a parse error, --help or --version.
    SupportCommand support_command;
    auto* support = add_support_command(app, support_command);
    CLI11_PARSE(app, argc, argv);

    // The support path needs only the store URL and the wall clock in Unix seconds, so it runs
    // before --listen and TLS are checked and works without --cert, --key or --plain.
    if (support->parsed()) {
        const auto folder = data.empty() ? default_data_folder() : std::filesystem::path(data);
        const auto wall =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return run_support_command(support_command, db.empty() ? "sqlite:" + (folder / "ferrowyn.db").string() : db,
                                   static_cast<std::int64_t>(wall), std::cout, std::cerr);
    }

    const auto endpoint = split_listen(listen);
    if (!endpoint) {
        std::cerr << "ferrowyn-server: --listen wants HOST:PORT, got " << listen << '\n';
        return 2;
    }
    // --plain must be the opposite of "some TLS file given": --plain with a file, or neither, is
    // refused here. Only --cert without --key passes this test (plain false, a file given), and
    // the next check catches the missing half.
    if (plain == (!cert.empty() || !key.empty())) {
        std::cerr << "ferrowyn-server: give either --cert and --key, or --plain\n";
        return 2;
    }
    if (!plain && (cert.empty() || key.empty())) {
        std::cerr << "ferrowyn-server: TLS needs both --cert and --key\n";
        return 2;
    }
    if (plain && !is_loopback(endpoint->first)) {
        std::cerr << "ferrowyn-server: warning: plain HTTP on " << endpoint->first
                  << ": only do this behind a TLS-terminating proxy on a private network\n";
    }

    if (!metrics_listen.empty()) {
        const auto metrics_endpoint = split_listen(metrics_listen);
        if (!metrics_endpoint) {
            std::cerr << "ferrowyn-server: --metrics-listen wants HOST:PORT, got " << metrics_listen << '\n';
            return 2;
        }
        if (!is_loopback(metrics_endpoint->first)) {
            std::cerr << "ferrowyn-server: warning: metrics on " << metrics_endpoint->first
                      << ": anyone who reaches this address reads them; firewall it to the scraper\n";
        }
        options.metrics_address = metrics_endpoint->first == "localhost" ? "127.0.0.1" : metrics_endpoint->first;
        options.metrics_port = metrics_endpoint->second;
    }

    // Every --trust-proxy value must parse; the first bad one ends the run with status 2.
    for (const auto& proxy : trusted) {
        if (!options.trusted_proxies.add(proxy)) {
            std::cerr << "ferrowyn-server: --trust-proxy wants an address or ADDRESS/PREFIX, got " << proxy << '\n';
            return 2;
        }
    }
    options.throttle.memory_bytes = throttle_mib << 20;
    options.connection_lifetime = std::chrono::seconds(lifetime);
    options.stop_grace = std::chrono::seconds(grace);

    const std::filesystem::path data_folder = data.empty() ? default_data_folder() : std::filesystem::path(data);
    options.address = endpoint->first == "localhost" ? "127.0.0.1" : endpoint->first;
    options.port = endpoint->second;
    options.tls = !plain;
    options.cert_file = cert;
    options.key_file = key;
    options.releases = releases.empty() ? data_folder / "releases" : std::filesystem::path(releases);
    options.db_url = db.empty() ? "sqlite:" + (data_folder / "ferrowyn.db").string() : db;
    // When --store-threads was not given and the URL starts with "sqlite:", store threads drop to
    // 2; a value given explicitly is kept, even with SQLite.
    options.io_threads = io_threads;
    // Hashing gets one thread per core and a queue four times as long; neither has an option of
    // its own.
    options.hash_threads = cores;
    options.hash_queue = 4 * cores;
    // SQLite works through one connection: more threads would only queue on its lock.
    options.store_threads =
        options.db_url.starts_with("sqlite:") && store_threads_option->count() == 0 ? 2 : store_threads;
    // Only the argon2id cost changes; every other option stays as parsed.
    if (cheap_hash) {
        options.hash_cost = HashCost::cheapest();
        std::cerr << "ferrowyn-server: warning: --insecure-test-hash: passwords are hashed with the weakest argon2id "
                     "settings; for tests only, never with players' accounts\n";
    }

    // The error code swallows a failure to create either folder, so the run goes on to run_server
    // regardless.
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    std::filesystem::create_directories(options.releases, ec);
    return run_server(options);
}

}  // namespace ferrowyn::server
