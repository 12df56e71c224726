// The HTTP agent on Windows: WinHTTP, with Windows' own TLS and trust store.
//
// One WinHTTP session per agent (shared by its copies) keeps the connections alive between
// requests; WinHTTP handles may be used from several threads. Requests are synchronous, and the
// overall deadline is kept by giving every blocking step only the time left.
#include "reseau/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <stdexcept>

#include "base/result.hpp"
#include "base/win32_text.hpp"
#include "ferrowyn/build_config.hpp"

namespace ferrowyn {

// Holds the one WinHTTP session and the default request timeout. Since the agent keeps it through
// a shared_ptr, the destructor closes the session only when the last owner releases it.
struct HttpAgent::Shared {
    HINTERNET session = nullptr;
    std::chrono::milliseconds request_timeout{};
    ~Shared() {
        if (session != nullptr) WinHttpCloseHandle(session);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it exactly once. Copying is deleted, and a
// default-constructed Handle holds null and closes nothing.
struct Handle {
    HINTERNET value = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET h) : value(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != nullptr) WinHttpCloseHandle(value);
    }
};

// What the redirect callback saw: how many redirects, and whether one left HTTPS.
struct RedirectLog {
    // Raised once per redirect notification. reply_head turns any non-zero count into the
    // `redirected` flag.
    int count = 0;
    // Lets failure_kind tell a refused HTTPS-to-HTTP redirect apart from exceeding the redirect
    // limit.
    bool to_plain_http = false;
};

// Registered at open for redirect notifications only. `context` is the address of an Exchange's
// `redirects_`, set through WINHTTP_OPTION_CONTEXT_VALUE, and `info` is the new URL as a wide
// string.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_REDIRECT || context == 0) return;
    auto* log = reinterpret_cast<RedirectLog*>(context);
    ++log->count;
    const std::wstring_view target(static_cast<const wchar_t*>(info));
    if (target.size() >= 5 && _wcsnicmp(target.data(), L"http:", 5) == 0) log->to_plain_http = true;
}

// Every certificate and TLS channel error is reported with the same label as a refused TCP
// connection.
std::string_view failure_kind(DWORD code, const RedirectLog& redirects) {
    switch (code) {
        case ERROR_WINHTTP_INVALID_URL: return "Bad URL";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unknown Scheme";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Dns Failed";
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return "Connection Failed";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            // The redirect policy set in open refuses downgrades, and WinHTTP reports that refusal
            // with the same code as too many redirects, so the redirect log decides the wording.
            return redirects.to_plain_http ? "Insecure request attempted with https_only set" : "Too Many Redirects";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "Bad Status";
        default:
            // Time-outs, resets, short bodies, local errors.
            return "Network Error";
    }
}

// WinHTTP's messages live in its own module, not in the system's table.
std::string winhttp_message(DWORD code) {
    wchar_t* text = nullptr;
    // FROM_HMODULE is tried before the system table. ALLOCATE_BUFFER makes FormatMessageW allocate
    // the text, which is why the pointer-to-pointer cast is needed and why LocalFree follows.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length > 0 ? narrow(std::wstring_view(text, length)) : "";
    if (text != nullptr) LocalFree(text);
    // Trims the trailing line break and final period, so "Text.\r\n" becomes "Text" before " (os
    // error N)" is appended.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    // Reached when no message exists for the code or everything was trimmed away.
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(code) + ")";
}

IoError describe_failure(const std::string& url, DWORD code, const RedirectLog& redirects) {
    // A timeout gets fixed wording with no OS message; every other code reads "url: kind: message
    // (os error N)".
    if (code == ERROR_WINHTTP_TIMEOUT) return no_answer(url + ": Network Error: operation timed out");
    return no_answer(url + ": " + std::string(failure_kind(code, redirects)) + ": " + winhttp_message(code));
}

// One request in flight, with the deadline it shares among its steps.
class Exchange {
  public:
    // The deadline is fixed once here, and every limit_next_step measures the time left from it.
    Exchange(const HttpAgent::Shared& shared, const std::string& url, std::chrono::milliseconds timeout)
        : shared_(shared), url_(url), deadline_(Clock::now() + timeout) {}

    // Opens the connection and the request; false with `failure_` set otherwise.
    bool open(const std::string& method) {
        const std::wstring wide_url = widen(url_);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with null pointers makes WinHttpCrackUrl return pointers into `wide_url`
        // rather than copies, so host and path are copied out while `wide_url` is alive.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return fail(GetLastError());
        // Only HTTPS goes on. A plain `http:` URL gets the same wording as a refused downgrade
        // redirect.
        if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
            failure_ =
                no_answer(url_ + ": " +
                          (parts.nScheme == INTERNET_SCHEME_HTTP ? "Insecure request attempted with https_only set"
                                                                 : "Unknown Scheme"));
            return false;
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        connection_.value = WinHttpConnect(shared_.session, host.c_str(), parts.nPort, 0);
        if (connection_.value == nullptr) return fail(GetLastError());
        // WINHTTP_FLAG_SECURE makes this request use TLS.
        request_.value = WinHttpOpenRequest(connection_.value, widen(method).c_str(), path.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        if (request_.value == nullptr) return fail(GetLastError());

        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        WinHttpSetOption(request_.value, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        // WinHTTP follows at most 10 redirects on its own; beyond that it fails with
        // ERROR_WINHTTP_REDIRECT_FAILED.
        DWORD max_redirects = 10;
        WinHttpSetOption(request_.value, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                         sizeof max_redirects);
        // The callback writes the redirect count and downgrade flag into `redirects_` through this
        // address.
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&redirects_);
        WinHttpSetOption(request_.value, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
        WinHttpSetStatusCallback(request_.value, on_status, WINHTTP_CALLBACK_FLAG_REDIRECT, 0);
        return true;
    }

    bool add_header(const std::string& header) {
        const std::wstring line = widen(header);
        // ADD|REPLACE adds the header, or replaces an existing header of the same name.
        if (WinHttpAddRequestHeaders(request_.value, line.c_str(), static_cast<DWORD>(line.size()),
                                     WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return true;
        }
        return fail(GetLastError());
    }

    // Sends the request with its body and waits for the reply's head.
    bool send(const std::string* body) {
        if (!limit_next_step()) return false;
        // A missing or empty body passes no data pointer with a size of 0.
        void* data = body != nullptr && !body->empty() ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
        const DWORD size = body != nullptr ? static_cast<DWORD>(body->size()) : 0;
        // Total length equals the buffer size, so the whole body goes out in this one call.
        if (!WinHttpSendRequest(request_.value, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, size, size, 0)) {
            return fail(GetLastError());
        }
        // The timeouts are reset so that waiting for the reply's head gets only the time still
        // left.
        if (!limit_next_step()) return false;
        if (!WinHttpReceiveResponse(request_.value, nullptr)) return fail(GetLastError());
        return true;
    }

    long status() const {
        DWORD code = 0;
        DWORD size = sizeof code;
        // If the query fails, `code` stays 0, and 0 is returned as the status.
        WinHttpQueryHeaders(request_.value, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
        return static_cast<long>(code);
    }

    std::string header(const std::string& name) const {
        const std::wstring wide_name = widen(name);
        DWORD size = 0;
        WinHttpQueryHeaders(request_.value, WINHTTP_QUERY_CUSTOM, wide_name.c_str(), WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        // The probe without a buffer reports the needed size in bytes. Any other error, such as an
        // absent header, returns an empty string, so a missing header and an empty one look alike.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (!WinHttpQueryHeaders(request_.value, WINHTTP_QUERY_CUSTOM, wide_name.c_str(), value.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return {};
        }
        // The returned size is in bytes and excludes the terminator, hence the division.
        value.resize(size / sizeof(wchar_t));
        return narrow(value);
    }

    std::string final_url() const {
        DWORD size = 0;
        // Same size probe as header. With no size, or a failed query, the URL that was asked for
        // is returned.
        WinHttpQueryOption(request_.value, WINHTTP_OPTION_URL, nullptr, &size);
        if (size == 0) return url_;
        std::wstring value(size / sizeof(wchar_t), L'\0');
        if (!WinHttpQueryOption(request_.value, WINHTTP_OPTION_URL, value.data(), &size)) return url_;
        // The reported length can include the terminating NUL, which is trimmed next.
        value.resize(size / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return narrow(value);
    }

    // The body is not read here; callers fill it afterwards, and status() yields 0 when the status
    // query fails.
    HttpReply reply_head() const {
        HttpReply reply;
        reply.status = status();
        reply.first_url = url_;
        reply.final_url = final_url();
        reply.redirected = redirects_.count > 0;
        return reply;
    }

    // Reads the body piece by piece until its end; `sink` returning false stops it.
    template <class Sink>
    bool read_body(Sink&& sink) {
        // One 64 KiB buffer is reused for every read; the sink must copy what it keeps.
        std::array<char, 65536> buffer;
        for (;;) {
            // Each read gets only what remains of the shared deadline, so a slow trickle still
            // ends at the overall limit rather than per read.
            if (!limit_next_step()) return false;
            DWORD read = 0;
            if (!WinHttpReadData(request_.value, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
                return fail(GetLastError());
            }
            // A read of zero bytes marks the end of the body.
            if (read == 0) return true;
            // A refusal from the sink leaves `failure_` untouched, so callers need their own flag
            // to tell it apart from an I/O failure.
            if (!sink(buffer.data(), static_cast<std::size_t>(read))) return false;
        }
    }

    const IoError& failure() const { return failure_; }

  private:
    // Gives the next blocking step the time left, or fails when there is none.
    bool limit_next_step() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return fail(ERROR_WINHTTP_TIMEOUT);
        // WinHttpSetTimeouts takes int milliseconds, so the remaining time is clamped to
        // INT32_MAX.
        const int ms = static_cast<int>(std::min<long long>(left.count(), INT32_MAX));
        // The same budget is applied to resolve, connect, send and receive.
        WinHttpSetTimeouts(request_.value, ms, ms, ms, ms);
        return true;
    }

    // Always returns false, so callers can write `return fail(...)`.
    bool fail(DWORD code) {
        failure_ = describe_failure(url_, code, redirects_);
        return false;
    }

    // A reference: the Exchange must not outlive the agent's Shared.
    const HttpAgent::Shared& shared_;
    std::string url_;
    Clock::time_point deadline_;
    // Declared before `request_`, so it is destroyed after it and the request handle closes before
    // its connection.
    Handle connection_;
    Handle request_;
    RedirectLog redirects_;
    // Meaningful only after a method has returned false for a reason other than a sink refusal.
    IoError failure_;
};

}  // namespace

HttpAgent::HttpAgent(const HttpAgentOptions& options) : shared_(std::make_shared<Shared>()) {
    // Production builds trust the system store alone; a test CA is added to that store.
    (void)options.extra_ca_file;
    // Used whenever a request carries no timeout of its own.
    shared_->request_timeout = options.request_timeout;
    const std::wstring agent = widen(std::string("ferrowyn/") + build::kGameVersion);
    // WINHTTP_ACCESS_TYPE_NO_PROXY means requests never go through a proxy.
    shared_->session =
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // The OS error is read immediately, before any other call can overwrite it.
    if (shared_->session == nullptr) throw std::runtime_error(last_os_error().describe());
}

Result<HttpReply> HttpAgent::send(const HttpRequest& request) const {
    // A per-request timeout overrides the agent's default.
    Exchange exchange(*shared_, request.url, request.timeout.value_or(shared_->request_timeout));
    if (!exchange.open(request.method)) return exchange.failure();
    for (const std::string& header : request.headers) {
        if (!exchange.add_header(header)) return exchange.failure();
    }
    // Only POST and PUT send a body. Any body on other methods is ignored, and a POST or PUT
    // without one sends an empty body of length 0.
    const bool has_body = request.method == "POST" || request.method == "PUT";
    // Static, so the pointer passed below stays valid.
    static const std::string empty;
    if (!exchange.send(has_body ? (request.body ? &*request.body : &empty) : nullptr)) return exchange.failure();
    // The head is captured after send, so final_url reflects any redirects that were followed.
    HttpReply reply = exchange.reply_head();
    // The whole body is accumulated in memory, and this sink never stops the transfer.
    if (!exchange.read_body([&](const char* data, std::size_t size) {
            reply.body.append(data, size);
            return true;
        })) {
        return exchange.failure();
    }
    return reply;
}

Status HttpAgent::stream(const std::string& url, std::chrono::milliseconds timeout,
                         const StreamHandlers& handlers) const {
    Exchange exchange(*shared_, url, timeout);
    // Short-circuit evaluation means send runs only after open succeeded; either failure leaves
    // `failure_` set.
    if (!exchange.open("GET") || !exchange.send(nullptr)) return exchange.failure();
    const HttpReply head = exchange.reply_head();
    // A status of 400 or more ends the stream before any handler is called, e.g. a 404 never
    // reaches on_head.
    if (head.status >= 400) return no_answer(status_description(head));
    // on_head is optional and receives an empty value when the named header is absent; returning
    // false ends the transfer.
    if (handlers.on_head && !handlers.on_head(StreamHead{head.status, exchange.header(handlers.header_name)})) {
        return no_answer(url + ": transfer stopped");
    }
    bool stopped = false;
    // read_body returns false both for a handler refusal and for an I/O failure, so `stopped`
    // records which one happened.
    const bool complete = exchange.read_body([&](const char* data, std::size_t size) {
        if (handlers.on_data(data, size)) return true;
        stopped = true;
        return false;
    });
    if (stopped) return no_answer(url + ": transfer stopped");
    // A body that ends before its Content-Length is complete here too: the caller compares
    // what it received with what was announced and says so in its own words.
    if (!complete) return exchange.failure();
    // An empty Status means the whole body was delivered.
    return {};
}

}  // namespace ferrowyn
