#pragma once
// The server's counters, read by an operator's scraper in the Prometheus text format. Every
// count is a relaxed atomic: recording one costs the hot path an add, never a lock. Labels come
// from fixed sets only (routes, status codes), so no client can grow what a scrape returns.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowyn::server {

enum class Route : std::uint8_t {
    inscription,
    connexion,
    sauvegarde,
    version,
    telechargements,
    healthz,
    other,
};
inline constexpr std::size_t ROUTE_COUNT = 7;

// The route of a request target (query string ignored); anything unknown is `other`.
Route route_of(std::string_view target);

// What the scrape reads besides the counters: values owned elsewhere, looked at once a scrape.
struct MetricsGauges {
    std::size_t open_connections = 0;
    std::size_t hash_queue = 0;
    std::uint64_t hash_refusals = 0;
};

class Metrics {
  public:
    // Upper bounds, in seconds: from a cached version file (well under a millisecond) to a
    // log-in's hashing (about 150 ms) queued behind others, up to the write time-out.
    static constexpr std::array<double, 14> LATENCY_BOUNDS{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,    0.25,  0.5,    1,     2.5,  5,     10};
    // Writes (uploads, mostly) a store's writer commits in one transaction.
    static constexpr std::array<double, 9> BATCH_BOUNDS{1, 2, 4, 8, 16, 32, 64, 128, 256};

    void record_request(Route route, unsigned status, std::chrono::steady_clock::duration elapsed);
    void record_batch(std::size_t uploads);
    void record_store_error() { store_errors_.fetch_add(1, std::memory_order_relaxed); }

    std::string render(const MetricsGauges& gauges) const;

  private:
    static constexpr unsigned FIRST_STATUS = 100;
    static constexpr unsigned STATUS_COUNT = 500;

    template <std::size_t N>
    struct Histogram {
        // Per bucket, not cumulative (the last one is +Inf); made cumulative when rendered.
        std::array<std::atomic<std::uint64_t>, N + 1> buckets{};
        std::atomic<std::uint64_t> sum_units{0};
        void observe(const std::array<double, N>& bounds, double value, std::uint64_t units);
    };

    std::array<std::array<std::atomic<std::uint64_t>, STATUS_COUNT>, ROUTE_COUNT> requests_{};
    // Latency sums in nanoseconds, batch sums in uploads.
    std::array<Histogram<LATENCY_BOUNDS.size()>, ROUTE_COUNT> latency_{};
    Histogram<BATCH_BOUNDS.size()> batches_{};
    std::atomic<std::uint64_t> store_errors_{0};
};

// The process's counters: the server, its stores and its API all count into these.
Metrics& metrics();

}  // namespace ferrowyn::server
