#pragma once
// A small libcurl client for the tests: one easy handle, so requests reuse its connection.

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace ferrowyn::server::testing {

struct HttpReply {
    long status = 0;
    std::string body;
    // Lower-case header names.
    std::map<std::string, std::string> headers;
    long new_connections = 0;
};

class HttpClient {
  public:
    HttpClient(std::string base, std::string ca_file);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends from this local address (any of 127.0.0.0/8 on loopback), so tests can play
    // several clients.
    void set_source(std::string address) { source_ = std::move(address); }

    // Throws when no answer comes.
    HttpReply request(const std::string& method, const std::string& path, const std::string& body = {},
                      const std::vector<std::string>& headers = {});
    HttpReply get(const std::string& path, const std::vector<std::string>& headers = {}) {
        return request("GET", path, {}, headers);
    }

  private:
    std::string base_;
    std::string ca_file_;
    std::string source_;
    CURL* curl_;
};

}  // namespace ferrowyn::server::testing
