// The client's one HTTP agent: libcurl over TLS, with an overall deadline per request.
//
// Contract: copies of an agent share one configuration and one pool of kept-alive
// connections, and may be used from several threads at the same time. A request either gets
// a reply (any status; the caller decides what an error status means) or no answer: an error
// whose message is one line ("<url>: <kind>: <detail>: <os error>").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferrowyn {

inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT{8000};
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{300000};

struct HttpReply {
    long status = 0;
    std::string body;
    std::string final_url;
    std::string first_url;
    bool redirected = false;
};

// Why a request got no answer: `description` ready to show, as the error's message.
IoError no_answer(std::string description);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;                  // "Name: value"
    std::optional<std::string> body;                   // sent with a Content-Length, never chunked
    std::optional<std::chrono::milliseconds> timeout;  // replaces the agent's deadline
};

// What a streamed download reports before its body: the status and the value of the one
// header asked for (empty when absent). Returning false stops the transfer.
struct StreamHead {
    long status = 0;
    std::string header_value;
};

struct StreamHandlers {
    std::string header_name;
    std::function<bool(const StreamHead&)> on_head;
    std::function<bool(const char* data, std::size_t size)> on_data;
};

struct HttpAgentOptions {
    std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
    std::string extra_ca_file;  // PEM bundle trusted besides the system store; empty = none
};

class HttpAgent {
  public:
    // Throws std::runtime_error when TLS cannot be set up.
    explicit HttpAgent(const HttpAgentOptions& options);

    Result<HttpReply> send(const HttpRequest& request) const;

    // A GET whose body is handed over piece by piece (libcurl's buffer, at most 64 KiB at a
    // time) instead of being kept. Fails when there was no answer or an error status; a
    // transfer stopped by a handler is reported as a failure too. A body shorter than its
    // Content-Length ends the stream without a failure: the caller checks the size.
    Status stream(const std::string& url, std::chrono::milliseconds timeout, const StreamHandlers& handlers) const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

// The program's agent: system trust store plus the build's extra CA. Fails when TLS cannot be
// set up, with the reason as the message.
Result<HttpAgent> build_http_agent();

// "<url>: status code <n>" (+ " (redirected from <first url>)").
std::string status_description(const HttpReply& reply);

}  // namespace ferrowyn
