#include "http_server.hpp"

#include "api.hpp"
#include "connections.hpp"
#include "limits.hpp"
#include "log_escape.hpp"
#include "metrics.hpp"
#include "releases.hpp"
#include "store.hpp"
#include "tls_files.hpp"
#include "worker_pool.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

namespace ferrowyn::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr std::size_t BODY_LIMIT = 64 * 1024;
// After an answer given before its request was read whole, how much of the rest is read and
// dropped, and for how long, before the connection closes.
constexpr std::size_t DRAIN_LIMIT = 1024 * 1024;
constexpr std::chrono::seconds DRAIN_TIME{2};
constexpr std::size_t HEADER_LIMIT = 16 * 1024;

// Request targets come from outside: the log keeps the path only (nothing of ours travels in
// the query string, but a client could put anything there), escaped into one printable line.
std::string loggable_path(std::string_view target) {
    return loggable(target.substr(0, target.find('?')));
}

// Access-log lines gather in memory and reach the standard error in one write every 100 ms,
// or sooner once 32 KiB wait: a write per request would cost the I/O threads a system call
// each. Lines are whole in the buffer, so they never mix.
class AccessLog {
  public:
    AccessLog() : flusher_([this] { run(); }) {}
    ~AccessLog() { stop(); }
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void add(const std::string& address, std::string_view method, const std::string& path, unsigned status,
             std::chrono::steady_clock::duration elapsed) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
        const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
        char line[512];
        const int size = std::snprintf(line, sizeof line, "%s %s \"%.*s %s\" %u %.1fms\n", stamp, address.c_str(),
                                       static_cast<int>(std::min<std::size_t>(method.size(), 16)), method.data(),
                                       path.c_str(), status, ms);
        if (size <= 0) {
            return;
        }
        // A line cut at the buffer's end still ends the line.
        const auto length = std::min(static_cast<std::size_t>(size), sizeof line - 1);
        bool full = false;
        {
            std::lock_guard lock(mutex_);
            buffer_.append(line, length);
            if (length == sizeof line - 1) {
                buffer_.back() = '\n';
            }
            full = buffer_.size() >= FLUSH_BYTES;
        }
        if (full) {
            ready_.notify_one();
        }
    }

    // Writes what waits and ends the flushing thread. Idempotent, from any thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        std::call_once(joined_, [this] { flusher_.join(); });
    }

  private:
    static constexpr std::size_t FLUSH_BYTES = 32 * 1024;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait_for(lock, std::chrono::milliseconds(100),
                            [this] { return stopping_ || buffer_.size() >= FLUSH_BYTES; });
            std::string out;
            out.swap(buffer_);
            const bool last = stopping_;
            lock.unlock();
            if (!out.empty()) {
                std::fwrite(out.data(), 1, out.size(), stderr);
                std::fflush(stderr);
            }
            if (last) {
                return;
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::string buffer_;
    bool stopping_ = false;
    std::once_flag joined_;
    std::thread flusher_;
};

// Bounds the stop. Once the grace period after SIGTERM is over, whatever still runs (requests
// waiting on a stuck database, store threads finishing their work) is abandoned: the process
// says how many requests it cut and ends at once, without running destructors that would wait
// for the database or free what those threads still use. Closing the process closes the
// connections; the database rolls back the transactions left open, and nothing that was not
// answered as stored was promised.
class StopWatchdog {
  public:
    StopWatchdog(Connections& connections, AccessLog& access_log)
        : connections_(connections), access_log_(access_log) {}
    ~StopWatchdog() { finish(); }
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

    void start(std::chrono::steady_clock::duration grace) {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() || finished_) {
            return;
        }
        thread_ = std::thread([this, deadline = std::chrono::steady_clock::now() + grace] {
            std::unique_lock waiting(mutex_);
            if (done_.wait_until(waiting, deadline, [this] { return finished_; })) {
                return;
            }
            const std::size_t cut = connections_.size();
            access_log_.stop();
            std::fprintf(stderr,
                         "ferrowyn-server: grace period over: %zu unanswered request%s closed, store work abandoned\n",
                         cut, cut == 1 ? "" : "s");
            std::fflush(stderr);
            std::_Exit(1);
        });
    }

    // The stop completed in time.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    Connections& connections_;
    AccessLog& access_log_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// What every connection of a listener shares: the API, the options, and the registry the stop
// walks. The metrics listener has its own, with `metrics_page` set: it answers nothing else.
struct Shared {
    Shared(Api& api_in, const ServerOptions& options_in, AccessLog& log_in)
        : api(api_in),
          options(options_in),
          access_log(log_in),
          connections(Connections::Limits{options_in.max_connections, options_in.max_connections_per_address}) {}
    Shared(Api& api_in, const ServerOptions& options_in, AccessLog& log_in, Connections::Limits limits,
           std::function<std::string()> page)
        : api(api_in), options(options_in), access_log(log_in), connections(limits), metrics_page(std::move(page)) {}
    Api& api;
    const ServerOptions& options;
    AccessLog& access_log;
    Connections connections;
    std::function<std::string()> metrics_page;
};

template <bool Tls>
class HttpConnection final : public Connections::Stoppable, public std::enable_shared_from_this<HttpConnection<Tls>> {
    using Stream = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  public:
    HttpConnection(tcp::socket&& socket, ssl::context* tls, Shared& shared)
        : stream_(make_stream(std::move(socket), tls)), shared_(shared) {
        beast::error_code ec;
        const auto remote = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        address_ = ec ? "?" : normal_address(remote.address().to_string()).value_or("?");
    }
    ~HttpConnection() override { shared_.connections.remove(this); }

    void start() {
        // Behind a proxy every player shares its address: the total cap alone applies to it.
        const bool capped = !shared_.options.trusted_proxies.trusts(address_);
        if (!shared_.connections.add(this, this->weak_from_this(), address_, capped)) {
            close();
            return;
        }
        opened_ = std::chrono::steady_clock::now();
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
    }

    void stop() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] {
            self->stopping_ = true;
            // An idle connection is waiting for a request that may never come; one with a
            // request in flight closes after answering it.
            if (!self->busy_) {
                beast::get_lowest_layer(self->stream_).cancel();
            }
        });
    }

  private:
    static Stream make_stream(tcp::socket&& socket, ssl::context* tls) {
        if constexpr (Tls) {
            return Stream(std::move(socket), *tls);
        } else {
            (void)tls;
            return Stream(std::move(socket));
        }
    }

    auto& lowest() { return beast::get_lowest_layer(stream_); }

    void begin() {
        if (shared_.connections.stopping()) {
            close();
            return;
        }
        if constexpr (Tls) {
            lowest().expires_after(shared_.options.handshake_timeout);
            stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec) {
                    self->close();
                } else {
                    self->read_header();
                }
            });
        } else {
            read_header();
        }
    }

    void read_header() {
        if (stopping_) {
            shutdown();
            return;
        }
        shared_.connections.set_idle(this, true);
        parser_.emplace();
        parser_->body_limit(BODY_LIMIT);
        parser_->header_limit(HEADER_LIMIT);
        lowest().expires_after(shared_.options.read_timeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        if (ec) {
            on_read_error(ec);
            return;
        }
        busy_ = true;
        shared_.connections.set_idle(this, false);
        started_ = std::chrono::steady_clock::now();
        const auto& header = parser_->get();
        method_ = std::string(header.method_string());
        path_ = loggable_path(std::string_view(header.target().data(), header.target().size()));
        route_ = route_of(std::string_view(header.target().data(), header.target().size()));
        if (parser_->is_done()) {
            dispatch();
            return;
        }
        // curl asks before sending a body of some size; answering at once spares it a
        // one-second wait.
        if (beast::iequals(header[http::field::expect], "100-continue")) {
            continue_.emplace(http::status::continue_, header.version());
            http::async_write(stream_, *continue_,
                              [self = this->shared_from_this()](beast::error_code write_ec, std::size_t) {
                                  if (write_ec) {
                                      self->close();
                                  } else {
                                      self->read_body();
                                  }
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) {
                                 self->on_read_error(ec);
                             } else {
                                 self->dispatch();
                             }
                         });
    }

    void on_read_error(beast::error_code ec) {
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
            fail(413, texts::TOO_LARGE);
        } else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            fail(400, texts::BAD_REQUEST);
        } else {
            close();
        }
    }

    // Answers and then closes: what remains on the connection cannot be trusted.
    void fail(unsigned status, const char* text) {
        busy_ = true;
        if (started_ == std::chrono::steady_clock::time_point{}) {
            started_ = std::chrono::steady_clock::now();
        }
        if (method_.empty() && parser_ && parser_->is_header_done()) {
            method_ = std::string(parser_->get().method_string());
            const auto target = parser_->get().target();
            path_ = loggable_path(std::string_view(target.data(), target.size()));
            route_ = route_of(std::string_view(target.data(), target.size()));
        }
        keep_alive_ = false;
        drain_before_close_ = true;
        version_ = 11;
        send(text_reply(status, text));
    }

    void dispatch() {
        auto request = parser_->release();
        keep_alive_ = request.keep_alive();
        version_ = request.version();
        if (shared_.metrics_page) {
            answer_metrics(request);
            return;
        }
        ApiRequest api_request;
        api_request.method = std::string(request.method_string());
        api_request.target = std::string(request.target());
        api_request.authorization = std::string(request[http::field::authorization]);
        api_request.body = std::move(request.body());
        api_request.client_address = address_;
        if (!shared_.options.trusted_proxies.empty()) {
            std::string forwarded;
            const auto [first, last] = request.equal_range("X-Forwarded-For");
            for (auto field = first; field != last; ++field) {
                forwarded += forwarded.empty() ? "" : ",";
                forwarded += std::string_view(field->value().data(), field->value().size());
            }
            api_request.client_address = shared_.options.trusted_proxies.client_of(address_, forwarded);
        }
        client_ = api_request.client_address;
        // dispatch: a reply made right here on the connection's strand goes out at once; one
        // from a worker thread is queued to the strand.
        shared_.api.handle(std::move(api_request), [self = this->shared_from_this()](ApiReply reply) {
            net::dispatch(self->stream_.get_executor(),
                          [self, reply = std::move(reply)]() mutable { self->send(std::move(reply)); });
        });
    }

    void answer_metrics(const http::request<http::string_body>& request) {
        const std::string_view target(request.target().data(), request.target().size());
        if (target.substr(0, target.find('?')) != "/metrics") {
            send(text_reply(404, texts::NOT_FOUND));
        } else if (request.method() != http::verb::get) {
            auto reply = text_reply(405, texts::METHOD_NOT_ALLOWED);
            reply.allow = "GET";
            send(std::move(reply));
        } else {
            ApiReply reply;
            reply.content_type = "text/plain; version=0.0.4; charset=utf-8";
            reply.body = shared_.metrics_page();
            send(std::move(reply));
        }
    }

    template <class Message>
    void decorate(Message& message, const ApiReply& reply, bool keep_alive) {
        message.set(http::field::content_type, reply.content_type);
        if (reply.retry_after) {
            message.set(http::field::retry_after, std::to_string(*reply.retry_after));
        }
        if (!reply.allow.empty()) {
            message.set(http::field::allow, reply.allow);
        }
        message.keep_alive(keep_alive);
    }

    void send(ApiReply reply) {
        // A connection's life is bounded in requests and in time, so no client holds one for ever.
        ++requests_;
        const bool keep_alive = keep_alive_ && !stopping_ && requests_ < shared_.options.keepalive_requests &&
                                std::chrono::steady_clock::now() - opened_ < shared_.options.connection_lifetime;
        lowest().expires_after(shared_.options.write_timeout);
        if (!reply.file.empty()) {
            beast::error_code ec;
            http::file_body::value_type body;
            body.open(reply.file.c_str(), beast::file_mode::scan, ec);
            if (!ec) {
                auto message = std::make_shared<http::response<http::file_body>>(
                    std::piecewise_construct, std::make_tuple(std::move(body)),
                    std::make_tuple(http::status::ok, version_));
                decorate(*message, reply, keep_alive);
                message->prepare_payload();
                write(message, reply.status, keep_alive);
                return;
            }
            reply = text_reply(404, texts::NOT_FOUND);
        }
        auto message =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
        decorate(*message, reply, keep_alive);
        message->body() = std::move(reply.body);
        message->prepare_payload();
        write(message, reply.status, keep_alive);
    }

    template <class Message>
    void write(std::shared_ptr<Message> message, unsigned status, bool keep_alive) {
        // Counted as the answer leaves, so a scrape that follows the answer sees it. The
        // scraper's own requests are not the players'.
        if (!shared_.metrics_page) {
            metrics().record_request(route_, status, std::chrono::steady_clock::now() - started_);
        }
        route_ = Route::other;
        http::async_write(stream_, *message,
                          [self = this->shared_from_this(), message, status, keep_alive](
                              beast::error_code ec, std::size_t) { self->on_written(ec, status, keep_alive); });
    }

    void on_written(beast::error_code ec, unsigned status, bool keep_alive) {
        if (shared_.options.access_log) {
            shared_.access_log.add(client_.empty() ? address_ : client_,
                                   method_.empty() ? std::string_view("-") : std::string_view(method_),
                                   path_.empty() ? "-" : path_, status, std::chrono::steady_clock::now() - started_);
        }

        busy_ = false;
        started_ = {};
        method_.clear();
        path_.clear();
        if (ec) {
            close();
        } else if (drain_before_close_ && !stopping_) {
            drain(DRAIN_LIMIT);
        } else if (!keep_alive || stopping_) {
            shutdown();
        } else {
            read_header();
        }
    }

    // Closing with unread data makes the system reset the connection, and a reset can destroy
    // the answer before the client has read it (a client still sending a body too large sees
    // only a failed send). So what the client still sends is read and dropped, within bounds.
    void drain(std::size_t left) {
        if (left == 0) {
            shutdown();
            return;
        }
        if (left == DRAIN_LIMIT) lowest().expires_after(DRAIN_TIME);
        stream_.async_read_some(net::buffer(drain_buffer_),
                                [self = this->shared_from_this(), left](beast::error_code ec, std::size_t read) {
                                    if (ec) {
                                        self->shutdown();
                                    } else {
                                        self->drain(left - std::min(left, read));
                                    }
                                });
    }

    void shutdown() {
        if constexpr (Tls) {
            lowest().expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
        } else {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            close();
        }
    }

    void close() {
        beast::error_code ignored;
        lowest().socket().close(ignored);
    }

    Stream stream_;
    Shared& shared_;
    std::string address_;
    // The client behind a trusted proxy, for the log.
    std::string client_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::size_t requests_ = 0;
    std::chrono::steady_clock::time_point opened_{};
    bool keep_alive_ = false;
    bool drain_before_close_ = false;
    std::array<char, 16384> drain_buffer_{};
    unsigned version_ = 11;
    std::chrono::steady_clock::time_point started_{};
    std::string method_;
    std::string path_;
    Route route_ = Route::other;
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // The acceptor runs on a strand, and so does its retry timer: accepting, retrying and the
    // stop's close never overlap, whichever I/O thread runs them.
    Listener(net::io_context& io, tcp::acceptor& acceptor, ssl::context* tls, Shared& shared)
        : io_(io), acceptor_(acceptor), tls_(tls), shared_(shared), retry_(acceptor.get_executor()) {}

    void accept() {
        acceptor_.async_accept(net::make_strand(io_),
                               [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                                   self->on_accept(ec, std::move(socket));
                               });
    }

  private:
    void on_accept(beast::error_code ec, tcp::socket socket) {
        if (!acceptor_.is_open() || ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: free one from the connection idle for longest, and
            // wait a little instead of spinning on the error.
            if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system) {
                shared_.connections.stop_oldest_idle();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - last_report_ >= std::chrono::seconds(10)) {
                last_report_ = now;
                std::fprintf(stderr, "ferrowyn-server: accept: %s\n", ec.message().c_str());
            }
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
                if (!wait_ec) {
                    self->accept();
                }
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls_) {
            std::make_shared<HttpConnection<true>>(std::move(socket), tls_, shared_)->start();
        } else {
            std::make_shared<HttpConnection<false>>(std::move(socket), nullptr, shared_)->start();
        }
        accept();
    }

    net::io_context& io_;
    tcp::acceptor& acceptor_;
    ssl::context* tls_;
    Shared& shared_;
    net::steady_timer retry_;
    std::chrono::steady_clock::time_point last_report_{};
};

}  // namespace

int run_server(const ServerOptions& asked) {
    ServerOptions options = asked;
    if (!init_crypto()) {
        std::fprintf(stderr, "ferrowyn-server: libsodium cannot start\n");
        return 1;
    }
    const std::size_t open_files = raise_open_file_limit();
    // Descriptors beyond the connections: the listener, the store, files being served.
    constexpr std::size_t SPARE_FILES = 64;
    if (options.max_connections == 0) {
        options.max_connections =
            std::max<std::size_t>(16, std::min<std::size_t>(10000, open_files - std::min(open_files, SPARE_FILES)));
    } else if (options.max_connections + SPARE_FILES > open_files) {
        std::fprintf(stderr,
                     "ferrowyn-server: warning: %zu connections allowed but only %zu open files: raise the limit "
                     "(ulimit -n) or lower --max-connections\n",
                     options.max_connections, open_files);
    }

    std::optional<ssl::context> tls;
    if (options.tls) {
        tls.emplace(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        if (!load_tls_files(*tls, options.cert_file, options.key_file)) {
            return 1;
        }
    }

    std::unique_ptr<Store> store;
    try {
        store = open_store(options.db_url, options.store_threads);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferrowyn-server: %s\n", error.what());
        return 1;
    }

    // Registrations wait in a lane of their own, served only when no log-in waits.
    WorkerPool hash_pool(options.hash_threads, {options.hash_queue, options.hash_queue});
    WorkerPool store_pool(options.store_threads, options.store_queue);
    // A fleet shares its database: the counts live there, so every instance sees them all.
    std::unique_ptr<Throttle> throttle;
    try {
        if (options.db_url.starts_with("postgresql://") || options.db_url.starts_with("postgres://")) {
            throttle = open_postgres_throttle(options.db_url, options.throttle);
        } else {
            throttle = std::make_unique<MemoryThrottle>(options.throttle);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferrowyn-server: %s\n", error.what());
        return 1;
    }
    ApiSettings settings;
    settings.releases = options.releases;
    settings.hash_cost = options.hash_cost;
    Api api(*store, hash_pool, store_pool, *throttle, settings, Clocks::system());
    AccessLog access_log;
    Shared shared(api, options, access_log);

    net::io_context io(static_cast<int>(options.io_threads));
    // A strand of its own: the stop closes it from whichever thread runs the signal handler.
    tcp::acceptor acceptor(net::make_strand(io));
    try {
        const tcp::endpoint endpoint(net::ip::make_address(options.address), options.port);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ferrowyn-server: cannot listen on %s:%u: %s\n", options.address.c_str(),
                     static_cast<unsigned>(options.port), error.what());
        return 1;
    }
    const auto bound = acceptor.local_endpoint();
    std::make_shared<Listener>(io, acceptor, tls ? &*tls : nullptr, shared)->accept();

    // A scraper needs one connection or two: a small cap keeps this port from costing the
    // players' one its descriptors.
    constexpr std::size_t METRICS_CONNECTIONS = 16;
    std::optional<Shared> metrics_shared;
    tcp::acceptor metrics_acceptor(net::make_strand(io));
    if (options.metrics_port) {
        metrics_shared.emplace(api, options, access_log, Connections::Limits{METRICS_CONNECTIONS, METRICS_CONNECTIONS},
                               [&shared, &hash_pool] {
                                   MetricsGauges gauges;
                                   gauges.open_connections = shared.connections.size();
                                   gauges.hash_queue = hash_pool.queued();
                                   gauges.hash_refusals = hash_pool.refused();
                                   return metrics().render(gauges);
                               });
        try {
            const tcp::endpoint endpoint(net::ip::make_address(options.metrics_address), *options.metrics_port);
            metrics_acceptor.open(endpoint.protocol());
            metrics_acceptor.set_option(net::socket_base::reuse_address(true));
            metrics_acceptor.bind(endpoint);
            metrics_acceptor.listen(net::socket_base::max_listen_connections);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ferrowyn-server: cannot listen for metrics on %s:%u: %s\n",
                         options.metrics_address.c_str(), static_cast<unsigned>(*options.metrics_port), error.what());
            return 1;
        }
        std::make_shared<Listener>(io, metrics_acceptor, nullptr, *metrics_shared)->accept();
    }

    // What the operator should fix is said at start, and again whenever it changes.
    auto watch_strand = net::make_strand(io);
    net::steady_timer watch(watch_strand);
    bool watching = true;
    std::vector<std::string> reported;
    std::function<void()> check_files = [&] {
        auto problems = releases_problems(options.releases);
        if (tls) {
            if (auto problem = certificate_problem(*tls, options.cert_file)) {
                problems.push_back(std::move(*problem));
            }
        }
        for (const auto& problem : problems) {
            if (std::find(reported.begin(), reported.end(), problem) == reported.end()) {
                std::fprintf(stderr, "ferrowyn-server: warning: %s\n", problem.c_str());
            }
        }
        if (problems.empty() && !reported.empty()) {
            std::fprintf(stderr, "ferrowyn-server: the releases folder and the certificate are fine now\n");
        }
        reported = std::move(problems);
        watch.expires_after(options.watch_interval);
        watch.async_wait([&](beast::error_code ec) {
            if (!ec && watching) {
                check_files();
            }
        });
    };
    check_files();

    auto work = std::make_shared<net::executor_work_guard<net::io_context::executor_type>>(io.get_executor());
    StopWatchdog watchdog(shared.connections, access_log);
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code ec, int) {
        if (ec) {
            return;
        }
        std::fprintf(stderr, "ferrowyn-server: stopping\n");
        // Closed on the acceptor's strand: another I/O thread may be starting the next accept.
        for (auto* listening : {&acceptor, &metrics_acceptor}) {
            net::post(listening->get_executor(), [listening] {
                beast::error_code ignored;
                listening->close(ignored);
            });
        }
        net::post(watch_strand, [&] {
            watching = false;
            watch.cancel();
        });
        watchdog.start(options.stop_grace);
        // The I/O threads end once both listeners' connections are gone.
        auto left = std::make_shared<std::atomic<int>>(metrics_shared ? 2 : 1);
        const auto drained = [&io, work, left] {
            if (left->fetch_sub(1) == 1) {
                net::post(io, [work] { work->reset(); });
            }
        };
        shared.connections.stop_all(drained);
        if (metrics_shared) {
            metrics_shared->connections.stop_all(drained);
        }
    });

    if (metrics_shared) {
        const auto metrics_bound = metrics_acceptor.local_endpoint();
        std::cout << "ferrowyn-server metrics on http://" << metrics_bound.address().to_string() << ':'
                  << metrics_bound.port() << '\n';
    }
    std::cout << "ferrowyn-server listening on " << (options.tls ? "https" : "http") << "://"
              << bound.address().to_string() << ':' << bound.port() << std::endl;

    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < options.io_threads; ++i) {
        threads.emplace_back([&io] { io.run(); });
    }
    io.run();
    for (auto& thread : threads) {
        thread.join();
    }
    // Every request is answered: what remains is store work nobody waits for. The watchdog
    // still bounds it, should the database not answer.
    hash_pool.stop();
    store_pool.stop();
    store.reset();
    watchdog.finish();
    access_log.stop();
    std::fprintf(stderr, "ferrowyn-server: stopped\n");
    return 0;
}

}  // namespace ferrowyn::server
