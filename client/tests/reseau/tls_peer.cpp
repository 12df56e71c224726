/*
 * Supplies the TLS side of the client tests. A self-signed certificate is made once per process;
 * the peer serves it, and clients trust it as their authority. TlsPeer loads it into an SSL_CTX,
 * listens on a free loopback port and accepts on a background thread that polls so it can notice
 * stopping_. Each accepted socket gets its own thread, which completes the handshake and hands the
 * connection to the test's handler. The destructor stops the accept loop, then joins every
 * connection thread.
 */
#include "tls_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ferrowyn::testing {
namespace {

// Binding port 0 lets the kernel pick a free port, and getsockname then writes the chosen one back
// into port.
int listen_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

TestCertificate make_certificate() {
    char dir_template[] = "/tmp/ferrowyn-test-ca-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp");
    TestCertificate out{dir_template, std::string(dir_template) + "/cert.pem", std::string(dir_template) + "/key.pem"};

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    X509_sign(cert, key, EVP_sha256());

    FILE* f = std::fopen(out.cert_file.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(out.key_file.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

class SslConnection final : public TlsConnection {
  public:
    explicit SslConnection(SSL* ssl) : ssl_(ssl) {}

    // Reads until the blank line that ends the head, then takes Content-Length in either
    // capitalisation. It keeps reading until the head, the four-byte separator and the body are
    // all held. For example, a head ending at offset 100 with a length of 20 stops once 124 bytes
    // are in. If the peer closes early, the partial data is returned.
    std::string read_request() override {
        std::string data;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0) return {};
            data.append(buffer, static_cast<std::size_t>(n));
            head_end = data.find("\r\n\r\n");
        }
        std::size_t length = 0;
        const std::string head = data.substr(0, head_end);
        for (const char* key : {"Content-Length: ", "content-length: "}) {
            if (auto at = head.find(key); at != std::string::npos) {
                length = std::stoul(head.substr(at + std::string(key).size()));
            }
        }
        while (data.size() < head_end + 4 + length) {
            int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        return data;
    }

    // SSL_write may take fewer bytes than offered, so the loop resumes at the first unsent byte.
    // On an error it stops without reporting.
    void write(const std::string& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    SSL* ssl_;
};

}  // namespace

const TestCertificate& test_certificate() {
    // A function-local static is built once, on first use, even when several threads call this.
    static const TestCertificate certificate = make_certificate();
    return certificate;
}

struct TlsPeer::Context {
    SSL_CTX* ctx = nullptr;
    ~Context() { SSL_CTX_free(ctx); }
};

TlsPeer::TlsPeer(Handler handler) : handler_(std::move(handler)), context_(std::make_unique<Context>()) {
    const TestCertificate& cert = test_certificate();
    context_->ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(context_->ctx, cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_->ctx, cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("test certificate");
    }
    listener_ = listen_loopback(port_);
    // The thread starts last, so serve finds the context, listener_ and port_ already set.
    thread_ = std::thread([this] { serve(); });
}

void TlsPeer::serve() {
    while (!stopping_) {
        pollfd pfd{listener_, POLLIN, 0};
        // The 50 ms timeout bounds how long stopping_ can go unnoticed. A timeout or a poll error
        // simply loops again.
        if (::poll(&pfd, 1, 50) <= 0) continue;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // The handshake runs on the connection's own thread, so a slow client does not hold up
        // accepting the next one.
        connections_.emplace_back([this, fd] {
            SSL* ssl = SSL_new(context_->ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                SslConnection connection(ssl);
                handler_(connection);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        });
    }
}

TlsPeer::~TlsPeer() {
    stopping_ = true;
    thread_.join();
    // The accept thread is joined first, so connections_ no longer grows while it is walked.
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

SilentPeer::SilentPeer() {
    listener_ = listen_loopback(port_);
}
SilentPeer::~SilentPeer() {
    ::close(listener_);
}

std::string http_reply(int status, const std::string& body, const std::string& extra_headers) {
    // The reason phrase is always X. Each header in extra_headers must end with CRLF, because the
    // blank line follows directly.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

}  // namespace ferrowyn::testing
