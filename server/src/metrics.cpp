/*
 * Implements the fixed-label counters of metrics.hpp and renders them as Prometheus text. route_of
 * maps a request target to a Route. record_request and record_batch bump per-route status counters
 * and histograms with relaxed atomic adds. render reads every counter once per scrape, turns
 * per-bucket counts into cumulative ones and adds the gauges its caller passes. metrics() hands
 * out the one process-wide instance.
 */
#include "metrics.hpp"

#include <cstdio>

namespace ferrowyn::server {
namespace {

// Indexed by the Route value, so this order must follow the enum's.
constexpr std::array<std::string_view, ROUTE_COUNT> ROUTE_NAMES{
    "/api/inscription", "/api/connexion", "/api/sauvegarde", "/version.txt", "/telechargements/", "/healthz", "other",
};

// Writes the # HELP and # TYPE lines that head each metric family.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::string number(double value) {
    char text[32];
    // %.9g keeps bounds short: 0.0005 prints as 0.0005 and 1 as 1.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

Route route_of(std::string_view target) {
    // The query is cut at the first '?', so /api/connexion?x=1 counts as /api/connexion.
    const auto path = target.substr(0, target.find('?'));
    if (path == "/api/inscription") {
        return Route::inscription;
    }
    if (path == "/api/connexion") {
        return Route::connexion;
    }
    if (path == "/api/sauvegarde") {
        return Route::sauvegarde;
    }
    if (path == "/version.txt") {
        return Route::version;
    }
    // Only downloads match by prefix: every file under /telechargements/ falls under one route.
    if (path.starts_with("/telechargements/")) {
        return Route::telechargements;
    }
    if (path == "/healthz") {
        return Route::healthz;
    }
    return Route::other;
}

template <std::size_t N>
void Metrics::Histogram<N>::observe(const std::array<double, N>& bounds, double value, std::uint64_t units) {
    std::size_t bucket = 0;
    // Picks the first bound the value does not exceed. With LATENCY_BOUNDS, 0.003 s passes 0.0005,
    // 0.001 and 0.0025 and lands in bucket 3 (le 0.005). A value equal to a bound stays in that
    // bound's bucket, and a value above every bound lands in bucket N, the +Inf one.
    while (bucket < N && value > bounds[bucket]) {
        ++bucket;
    }
    buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_units.fetch_add(units, std::memory_order_relaxed);
}

void Metrics::record_request(Route route, unsigned status, std::chrono::steady_clock::duration elapsed) {
    const auto index = static_cast<std::size_t>(route);
    // Statuses outside 100 to 599 are not counted by status, but their latency still is.
    if (status >= FIRST_STATUS && status < FIRST_STATUS + STATUS_COUNT) {
        requests_[index][status - FIRST_STATUS].fetch_add(1, std::memory_order_relaxed);
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // A negative duration counts as zero, so the unsigned sum cannot wrap.
    const auto units = static_cast<std::uint64_t>(ns < 0 ? 0 : ns);
    // The bucket is chosen in seconds, while the sum keeps whole nanoseconds that render scales
    // back by 1e-9.
    latency_[index].observe(LATENCY_BOUNDS, static_cast<double>(units) / 1e9, units);
}

void Metrics::record_batch(std::size_t uploads) {
    batches_.observe(BATCH_BOUNDS, static_cast<double>(uploads), uploads);
}

namespace {

template <std::size_t N, class Histogram>
void histogram_lines(std::string& out, const char* name, const std::string& labels, const std::array<double, N>& bounds,
                     const Histogram& histogram, double unit) {
    std::uint64_t cumulative = 0;
    // Route labels come before le, followed by a comma only when there are labels.
    const std::string prefix = labels.empty() ? "" : labels + ",";
    // Loops N+1 times so the +Inf bucket is included; _count reuses the final cumulative total, so
    // it always equals the +Inf line.
    for (std::size_t i = 0; i <= N; ++i) {
        cumulative += histogram.buckets[i].load(std::memory_order_relaxed);
        out += name;
        out += "_bucket{" + prefix + "le=\"" + (i < N ? number(bounds[i]) : std::string("+Inf")) + "\"} ";
        out += std::to_string(cumulative) + '\n';
    }
    const std::string braces = labels.empty() ? "" : "{" + labels + "}";
    out += std::string(name) + "_sum" + braces + ' ' +
           number(static_cast<double>(histogram.sum_units.load(std::memory_order_relaxed)) * unit) + '\n';
    out += std::string(name) + "_count" + braces + ' ' + std::to_string(cumulative) + '\n';
}

}  // namespace

std::string Metrics::render(const MetricsGauges& gauges) const {
    std::string out;
    out.reserve(16 * 1024);
    family(out, "ferrowyn_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    for (std::size_t route = 0; route < ROUTE_COUNT; ++route) {
        for (unsigned status = 0; status < STATUS_COUNT; ++status) {
            const auto count = requests_[route][status].load(std::memory_order_relaxed);
            // Route and status pairs never seen are left out, so a scrape lists only the pairs in
            // use.
            if (count != 0) {
                out += "ferrowyn_http_requests_total{route=\"" + std::string(ROUTE_NAMES[route]) + "\",status=\"" +
                       std::to_string(FIRST_STATUS + status) + "\"} " + std::to_string(count) + '\n';
            }
        }
    }
    family(out, "ferrowyn_http_request_duration_seconds", "histogram",
           "Time from a request's header read to its answer ready to send, by route.");
    for (std::size_t route = 0; route < ROUTE_COUNT; ++route) {
        histogram_lines(out, "ferrowyn_http_request_duration_seconds",
                        "route=\"" + std::string(ROUTE_NAMES[route]) + "\"", LATENCY_BOUNDS, latency_[route], 1e-9);
    }
    family(out, "ferrowyn_store_upload_batch_size", "histogram",
           "Writes a store's writer committed together in one transaction.");
    histogram_lines(out, "ferrowyn_store_upload_batch_size", "", BATCH_BOUNDS, batches_, 1.0);
    family(out, "ferrowyn_store_errors_total", "counter", "Requests answered 500 because the store failed.");
    out += "ferrowyn_store_errors_total " + std::to_string(store_errors_.load(std::memory_order_relaxed)) + '\n';
    family(out, "ferrowyn_hash_queue_length", "gauge", "Log-ins and registrations waiting for a hashing thread.");
    out += "ferrowyn_hash_queue_length " + std::to_string(gauges.hash_queue) + '\n';
    family(out, "ferrowyn_hash_refusals_total", "counter",
           "Log-ins and registrations refused (503) because the hashing queue was full.");
    out += "ferrowyn_hash_refusals_total " + std::to_string(gauges.hash_refusals) + '\n';
    family(out, "ferrowyn_open_connections", "gauge", "Client connections open.");
    out += "ferrowyn_open_connections " + std::to_string(gauges.open_connections) + '\n';
    return out;
}

Metrics& metrics() {
    // Built on the first call, and only once even when threads race to it, as C++ specifies for
    // function-local statics.
    static Metrics instance;
    return instance;
}

}  // namespace ferrowyn::server
