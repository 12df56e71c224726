// Small TLS peers for tests: a throwaway certificate authority, and a server whose every
// connection is handled by the test's own function, for what a correct server never does.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ferrowyn::testing {

// A self-signed certificate for localhost and 127.0.0.1, written as PEM files in a fresh
// temporary folder; it serves both as the server's certificate and as the CA to trust.
struct TestCertificate {
    std::string dir;
    std::string cert_file;
    std::string key_file;
};
const TestCertificate& test_certificate();

class TlsConnection {
  public:
    virtual ~TlsConnection() = default;
    // Reads one HTTP request: the head and a body of its Content-Length. Empty on failure.
    virtual std::string read_request() = 0;
    virtual void write(const std::string& bytes) = 0;
};

class TlsPeer {
  public:
    using Handler = std::function<void(TlsConnection&)>;
    explicit TlsPeer(Handler handler);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve();

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
    struct Context;
    std::unique_ptr<Context> context_;
};

// A listener that never accepts: connections open, and no byte ever comes back.
class SilentPeer {
  public:
    SilentPeer();
    ~SilentPeer();
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
};

// An HTTP/1.1 reply with a Content-Length and "Connection: close".
std::string http_reply(int status, const std::string& body, const std::string& extra_headers = "");

}  // namespace ferrowyn::testing
