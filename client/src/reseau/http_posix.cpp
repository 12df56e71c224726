/*
 * Implements HttpAgent on libcurl. Every copy of an agent points to one Shared block. That block
 * owns a curl share handle for connections, the DNS cache and TLS sessions, with each kind guarded
 * by its own mutex. It also holds the default timeout, the trust anchors chosen once in the
 * constructor, and the user agent. Each send or stream call makes its own easy handle, applies the
 * common settings through configure, and runs the transfer on the calling thread. A libcurl
 * failure becomes a one-line message through describe_failure.
 */
#include "reseau/http.hpp"

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "base/result.hpp"
#include "ferrowyn/build_config.hpp"

namespace ferrowyn {
namespace {

// Reads the whole file in binary mode. It throws std::runtime_error only when the file cannot be
// opened, and the constructor relies on that throw to detect a missing file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text of each kind of failure, as the player may see it inside a message.
std::string_view failure_kind(CURLcode code, bool redirect_to_plain_http) {
    // Each case maps to a fixed text. The redirect flag changes only the text for
    // CURLE_UNSUPPORTED_PROTOCOL.
    switch (code) {
        case CURLE_URL_MALFORMAT: return "Bad URL";
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Only https is enabled, so this code with an http redirect gets the https_only text;
            // any other unsupported scheme gets "Unknown Scheme".
            return redirect_to_plain_http ? "Insecure request attempted with https_only set" : "Unknown Scheme";
        case CURLE_COULDNT_RESOLVE_HOST: return "Dns Failed";
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return "Connection Failed";
        case CURLE_TOO_MANY_REDIRECTS: return "Too Many Redirects";
        case CURLE_WEIRD_SERVER_REPLY: return "Bad Status";
        case CURLE_BAD_CONTENT_ENCODING: return "Bad Header";
        case CURLE_COULDNT_RESOLVE_PROXY: return "Proxy failed to connect";
        case CURLE_HTTP_RETURNED_ERROR: return "HTTP status error";
        default:
            // Time-outs, resets, short bodies, local write errors.
            return "Network Error";
    }
}

}  // namespace

// The state shared by every copy of one agent, kept alive by shared_ptr. All of its fields are
// written only in the agent's constructor and are then read concurrently by requests.
struct HttpAgent::Shared {
    CURLSH* share = nullptr;
    // Holds one mutex per curl_lock_data value, indexed by that value. Connection, DNS and TLS
    // session data therefore lock independently of one another.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::chrono::milliseconds request_timeout{};
    // Trust anchors. With a hashed system folder (ca_path), OpenSSL looks up only the issuer
    // it needs: parsing the whole system bundle instead costs about 35 ms per connection here,
    // a third of the time to the first frame. Otherwise a bundle of the system store plus the
    // extra CA (ca_bundle), or libcurl's defaults when both are empty.
    std::string ca_path;
    // Holds the extra CA file, which is passed by path alongside ca_path; it is empty when there
    // is none.
    std::string ca_file;
    // Holds the concatenated PEM text. Handles reference it without copying (CURL_BLOB_NOCOPY), so
    // it must not change after construction.
    std::string ca_bundle;
    // Every request identifies itself as "ferrowyn/" followed by the build's game version.
    std::string user_agent = std::string("ferrowyn/") + build::kGameVersion;

    // Easy handles are locals of send and stream, and an agent holds Shared for the whole of a
    // call. No transfer is therefore using the share when it is cleaned up here.
    ~Shared() {
        if (share != nullptr) curl_share_cleanup(share);
    }
};

namespace {

// libcurl passes the kind of data being touched, and the lock is taken on that kind's mutex. The
// access mode is ignored, so reads lock exclusively too.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpAgent::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpAgent::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Appends each chunk to the reply body. Returning the full byte count tells libcurl to continue;
// any other count would abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Owns one easy handle and its header list for the length of a single request. curl_easy_init may
// yield null, so callers check handle before use.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    // libcurl fills this buffer only on failure. Zero-initialising it lets describe_failure tell
    // an empty buffer from a real message.
    std::array<char, CURL_ERROR_SIZE> error{};
    ~EasyHandle() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

// Applies the settings shared by send and stream: the URL, the shared pool, HTTPS-only redirects,
// the timeout, certificate checks, no proxy, and the trust anchors.
void configure(EasyHandle& easy, const HttpAgent::Shared& shared, const std::string& url,
               std::chrono::milliseconds timeout) {
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_SHARE, shared.share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error.data());
    // HTTPS only, redirects included: a redirect must not downgrade the connection.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    // After 10 redirects, libcurl fails with CURLE_TOO_MANY_REDIRECTS, which is reported as "Too
    // Many Redirects".
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The limit covers the whole transfer, redirects included. With the default it is 8000 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Signals would be unsafe with two threads making requests.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, shared.user_agent.c_str());
    // Verifies the peer's certificate chain (level 1) and checks that the host name matches the
    // certificate (level 2).
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // No proxy taken from the environment: the game talks to its server only.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // With a hashed folder, CAINFO is either the extra CA file or null. Null means only the folder
    // is searched, never a bundle file.
    if (!shared.ca_path.empty()) {
        curl_easy_setopt(h, CURLOPT_CAPATH, shared.ca_path.c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, shared.ca_file.empty() ? nullptr : shared.ca_file.c_str());
    } else if (!shared.ca_bundle.empty()) {
        // The blob points into ca_bundle rather than copying it. This works because Shared
        // outlives every handle that uses it.
        curl_blob blob{const_cast<char*>(shared.ca_bundle.data()), shared.ca_bundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
}

// Builds "<url>: <kind>: <detail>: <os error>". The detail comes from the error buffer, or from
// curl_easy_strerror when the buffer is empty. The OS part is added only when libcurl recorded a
// non-zero errno.
IoError describe_failure(EasyHandle& easy, const std::string& url, CURLcode code) {
    const std::string detail = easy.error[0] != '\0' ? easy.error.data() : curl_easy_strerror(code);
    // Only HTTPS is enabled, so a plain-HTTP scheme can only come from a redirect.
    const bool to_plain_http = detail.find("Protocol \"http\"") != std::string::npos;
    std::string text = url + ": " + std::string(failure_kind(code, to_plain_http));
    if (!detail.empty()) text += ": " + detail;
    long os_errno = 0;
    curl_easy_getinfo(easy.handle, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno != 0) {
        text += ": " + os_error(static_cast<int>(os_errno)).describe();
    }
    return no_answer(std::move(text));
}

// The function-local static makes curl_global_init run once, even with several threads. Its result
// is kept, so a failed init throws again on every later agent construction.
void global_init_once() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) throw std::runtime_error(curl_easy_strerror(result));
}

// libcurl's own trust store locations: the bundle file and the hashed folder.
std::pair<std::string, std::string> default_ca_locations() {
    // A fresh handle reports libcurl's compiled-in defaults. A null handle or an absent location
    // becomes an empty string.
    EasyHandle probe;
    char* file = nullptr;
    char* folder = nullptr;
    if (probe.handle != nullptr) {
        curl_easy_getinfo(probe.handle, CURLINFO_CAINFO, &file);
        curl_easy_getinfo(probe.handle, CURLINFO_CAPATH, &folder);
    }
    return {file != nullptr ? file : "", folder != nullptr ? folder : ""};
}

}  // namespace

// The order matters: global init first, then the TLS feature check, then the trust anchors (which
// may throw on an unreadable CA file), and only then the share handle.
HttpAgent::HttpAgent(const HttpAgentOptions& options) : shared_(std::make_shared<Shared>()) {
    global_init_once();
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if ((info->features & CURL_VERSION_SSL) == 0) {
        throw std::runtime_error("libcurl built without TLS");
    }
    shared_->request_timeout = options.request_timeout;
    const auto [system_file, system_folder] = default_ca_locations();
    std::error_code error;
    // With a usable hashed folder, the extra CA is read only to fail at construction if it is
    // unreadable; requests then pass it by path.
    if (!system_folder.empty() && std::filesystem::is_directory(system_folder, error)) {
        if (!options.extra_ca_file.empty()) (void)read_file(options.extra_ca_file);  // fail now, not per request
        shared_->ca_path = system_folder;
        shared_->ca_file = options.extra_ca_file;
    } else if (!options.extra_ca_file.empty()) {
        // Builds the system bundle, a newline, then the extra CA. The newline keeps two PEM blocks
        // apart when the system file lacks a final newline. An unreadable or empty system path
        // leaves the extra CA alone, and an unreadable extra CA throws. With neither a folder nor
        // an extra CA, both strings stay empty and libcurl's defaults apply.
        std::string bundle;
        try {
            bundle = read_file(system_file);
            bundle += '\n';
        } catch (const std::runtime_error&) {
            // No system store on this machine: trust the extra CA alone.
        }
        bundle += read_file(options.extra_ca_file);
        shared_->ca_bundle = std::move(bundle);
    }
    shared_->share = curl_share_init();
    if (shared_->share == nullptr) throw std::runtime_error("curl_share_init failed");
    // The lock callbacks and their user pointer are installed before any data kind is shared.
    // Every later access by libcurl is therefore already guarded.
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    // Sharing connections, DNS results and TLS sessions lets copies of the agent on different
    // threads reuse one another's kept-alive connections.
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// Makes one blocking request with a fresh handle and collects the whole body into the reply.
Result<HttpReply> HttpAgent::send(const HttpRequest& request) const {
    EasyHandle easy;
    if (easy.handle == nullptr) return no_answer(request.url + ": Network Error: curl_easy_init failed");
    configure(easy, *shared_, request.url, request.timeout.value_or(shared_->request_timeout));
    CURL* h = easy.handle;
    HttpReply reply;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    // POST and PUT both send the body through POSTFIELDS with an explicit size; PUT only renames
    // the verb. A missing body is sent as zero bytes.
    if (request.method == "POST" || request.method == "PUT") {
        // libcurl reads the body during perform: it must point into the request itself.
        static const std::string empty;
        // The function-local static gives the empty case an address that stays valid through
        // curl_easy_perform.
        const std::string& body = request.body ? *request.body : empty;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (request.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl would otherwise wait for "100 Continue" on large bodies.
        easy.headers = curl_slist_append(easy.headers, "Expect:");
    } else if (request.method != "GET") {
        // Any other verb is sent as-is with no body, even when request.body is set.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    for (const std::string& header : request.headers) {
        easy.headers = curl_slist_append(easy.headers, header.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode code = curl_easy_perform(h);
    // No option makes libcurl fail on an error status, so a 404 arrives here as a reply and only
    // transport problems take this branch.
    if (code != CURLE_OK) return describe_failure(easy, request.url, code);
    // This is the status of the last reply, after any redirects were followed.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    reply.first_url = request.url;
    reply.final_url = effective != nullptr ? effective : request.url;
    reply.redirected = redirects > 0;
    return reply;
}

namespace {

// Shared by the header and body callbacks through their user pointer. Its flags decide what stream
// returns once the transfer ends.
struct StreamState {
    CURL* handle;
    const StreamHandlers* handlers;
    std::string header_value;
    bool head_reported = false;
    bool error_status = false;
    bool stopped = false;
    long status = 0;

    // Called once the final header block is known: before the first body byte, or at the end
    // of a transfer without a body.
    bool report_head() {
        // Later calls return the verdict of the first call without reporting again.
        if (head_reported) return !stopped && !error_status;
        head_reported = true;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // On an error status, on_head is never called. Stream then describes the status as the
        // failure.
        if (status >= 400) {
            error_status = true;
            return false;
        }
        if (handlers->on_head && !handlers->on_head(StreamHead{status, header_value})) {
            stopped = true;
            return false;
        }
        return true;
    }
};

// Compares the name ASCII case-insensitively and requires ':' immediately after it. For the name
// "Content-Length", the line "content-length: 42" matches, but "Content-Length :" does not.
bool header_name_matches(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(line[i]) != lower(name[i])) return false;
    }
    return true;
}

std::size_t stream_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    std::string_view line(data, size * count);
    // Each status line starts a new reply, so after a redirect only the final reply's header value
    // survives.
    if (line.starts_with("HTTP/")) state->header_value.clear();  // a new reply (after a redirect)
    if (header_name_matches(line, state->handlers->header_name)) {
        // Trims the value, so "Content-Length:  1048576\r\n" stores "1048576". A header repeated
        // within one reply keeps its last value.
        std::string_view value = line.substr(state->handlers->header_name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        state->header_value = std::string(value);
    }
    return size * count;
}

std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    // The first body chunk triggers the head report, so on_head always runs before any on_data.
    if (!state->report_head()) return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    // on_data is called on every chunk, so it must be set.
    if (!state->handlers->on_data(data, size * count)) {
        state->stopped = true;
        return 0;
    }
    return size * count;
}

}  // namespace

// Always a GET: no method or body is set. BUFFERSIZE caps each chunk at 64 KiB.
Status HttpAgent::stream(const std::string& url, std::chrono::milliseconds timeout,
                         const StreamHandlers& handlers) const {
    EasyHandle easy;
    if (easy.handle == nullptr) return no_answer(url + ": Network Error: curl_easy_init failed");
    configure(easy, *shared_, url, timeout);
    StreamState state{easy.handle, &handlers, {}, false, false, false, 0};
    curl_easy_setopt(easy.handle, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, stream_header);
    curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, stream_body);
    curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &state);
    const CURLcode code = curl_easy_perform(easy.handle);
    // A successful transfer with no body never called stream_body. Reporting here still runs
    // on_head and still catches an error status.
    if (code == CURLE_OK) state.report_head();
    // An error status is tested first. The write callback aborted the transfer with
    // CURLE_WRITE_ERROR, but the message names the status, not the write error.
    if (state.error_status) {
        HttpReply reply;
        reply.status = state.status;
        char* effective = nullptr;
        curl_easy_getinfo(easy.handle, CURLINFO_EFFECTIVE_URL, &effective);
        long redirects = 0;
        curl_easy_getinfo(easy.handle, CURLINFO_REDIRECT_COUNT, &redirects);
        reply.first_url = url;
        reply.final_url = effective != nullptr ? effective : url;
        reply.redirected = redirects > 0;
        return no_answer(status_description(reply));
    }
    // A handler that returned false is reported as a stop rather than as the resulting write
    // error.
    if (state.stopped) return no_answer(url + ": transfer stopped");
    // A body that ends before its Content-Length is a complete transfer here: the caller
    // compares what it received with what was announced and says so in its own words.
    if (code == CURLE_PARTIAL_FILE) return {};
    if (code != CURLE_OK) return describe_failure(easy, url, code);
    return {};
}

}  // namespace ferrowyn
