/*
 * Wraps one libcurl easy handle, which the constructor creates and the destructor frees. Each
 * request call resets the handle's options and points it at base plus path, using the configured
 * CA file and an optional source address. It then sends the given method, body and headers. Two
 * callbacks fill the reply: body bytes are appended to its body string, and each header line with
 * a colon is stored under its lower-cased name, a later line replacing an earlier one of the same
 * name. Status and the count of new connections are read only after a transfer succeeds; a
 * transport failure throws.
 */
#include "http_client.hpp"

#include <algorithm>
#include <stdexcept>

namespace ferrowyn::server::testing {
namespace {

// Returns the whole byte count so libcurl treats the chunk as consumed; any other count makes
// libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The status line and the blank line that ends the headers have no colon and are skipped. Example:
// "Content-Type: text/plain\r\n" is stored as "content-type" → "text/plain".
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // Only leading spaces are trimmed here; the next line cuts the trailing CR and LF.
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * count;
}

}  // namespace

HttpClient::HttpClient(std::string base, std::string ca_file)
    : base_(std::move(base)), ca_file_(std::move(ca_file)), curl_(curl_easy_init()) {
    if (!curl_) {
        throw std::runtime_error("curl_easy_init failed");
    }
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(curl_);
}

HttpReply HttpClient::request(const std::string& method, const std::string& path, const std::string& body,
                              const std::vector<std::string>& headers) {
    HttpReply reply;
    // Reset clears options left by the previous request, such as POSTFIELDS or INTERFACE, but
    // keeps the handle's connection cache, so an open connection can be reused.
    curl_easy_reset(curl_);
    const std::string url = base_ + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    // With an empty source, libcurl chooses the outgoing address itself.
    if (!source_.empty()) {
        curl_easy_setopt(curl_, CURLOPT_INTERFACE, source_.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Any method other than GET sends the body with its exact size, so an empty body sends an
    // empty payload and bytes after a NUL are not cut off.
    if (method != "GET") {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply.headers);
    const CURLcode rc = curl_easy_perform(curl_);
    // The list is freed only after perform, because libcurl reads it during the transfer.
    curl_slist_free_all(list);
    if (rc != CURLE_OK) {
        throw std::runtime_error(method + " " + url + ": " + curl_easy_strerror(rc));
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    // Counts the connections opened for this transfer; 0 means an existing connection was reused.
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    return reply;
}

}  // namespace ferrowyn::server::testing
