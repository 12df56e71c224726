/*
 * Loads a certificate chain and a private key into an Asio TLS context and reports any failure as
 * one stderr line naming the file and the reason. Both files are first opened with fopen only to
 * get the operating system's reason when they cannot be read. The chain is then loaded before the
 * key, and a password callback records that it was called instead of answering, which tells an
 * encrypted key apart from a mismatched one. certificate_problem later reads the certificate the
 * context holds and reports it when it has expired or is not yet valid, with the date.
 */
#include "tls_files.hpp"

#include "base/result.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace ferrowyn::server {
namespace {

// Errors in Asio's SSL category carry an OpenSSL error code and become OpenSSL's own "error:..."
// text; other categories use their message. The value passes through unsigned int first so a
// negative int does not sign-extend into unsigned long.
std::string reason_of(const boost::system::error_code& ec) {
    if (ec.category() == boost::asio::error::get_ssl_category()) {
        char text[256];
        ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned int>(ec.value())), text, sizeof text);
        return text;
    }
    return ec.message();
}

bool readable(const char* what, const std::filesystem::path& path) {
    // Opened and closed at once, only to learn whether the file can be read and, if not, why.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "ferrowyn-server: cannot read the %s %s: %s\n", what, path.c_str(),
                     last_os_error().message.c_str());
        return false;
    }
    std::fclose(file);
    return true;
}

// ASN1_TIME_to_tm fills UTC fields; "?" replaces a time it cannot convert.
std::string date_of(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
        return "?";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace

bool load_tls_files(boost::asio::ssl::context& tls, const std::filesystem::path& cert_file,
                    const std::filesystem::path& key_file) {
    if (!readable("certificate", cert_file) || !readable("key", key_file)) {
        return false;
    }
    // Without a callback OpenSSL would prompt on the terminal, which a service has not.
    auto asked = std::make_shared<bool>(false);
    // The flag is held by a shared_ptr because the callback stays in the context after this
    // function returns. Returning an empty passphrase makes decryption fail instead of prompting.
    tls.set_password_callback([asked](std::size_t, boost::asio::ssl::context::password_purpose) {
        *asked = true;
        return std::string();
    });
    boost::system::error_code ec;
    // The chain is loaded before the key because OpenSSL checks the key against the certificate
    // already in the context, and that check is how a key of another certificate fails below.
    tls.use_certificate_chain_file(cert_file.string(), ec);
    if (ec) {
        std::fprintf(stderr, "ferrowyn-server: the certificate %s is not a usable PEM certificate chain: %s\n",
                     cert_file.c_str(), reason_of(ec).c_str());
        return false;
    }
    tls.use_private_key_file(key_file.string(), boost::asio::ssl::context::pem, ec);
    // Checked before `ec` because an encrypted key also fails with an error code; the flag gives
    // the real reason.
    if (*asked) {
        std::fprintf(stderr,
                     "ferrowyn-server: the key %s is protected by a passphrase, which the server does not ask "
                     "for: give it the key without one (openssl pkey -in KEY -out PLAIN-KEY)\n",
                     key_file.c_str());
        return false;
    }
    if (ec) {
        std::fprintf(stderr, "ferrowyn-server: the key %s is not a usable PEM private key for the certificate: %s\n",
                     key_file.c_str(), reason_of(ec).c_str());
        return false;
    }
    return true;
}

std::optional<std::string> certificate_problem(boost::asio::ssl::context& tls, const std::filesystem::path& cert_file) {
    // get0 returns the context's own certificate without taking a reference; with none loaded,
    // there is no problem to report.
    X509* certificate = SSL_CTX_get0_certificate(tls.native_handle());
    if (!certificate) {
        return std::nullopt;
    }
    // X509_cmp_current_time is negative for a time before now and positive for one after. A time
    // it cannot compare gives 0 and passes both checks.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
        return "the certificate " + cert_file.string() + " expired on " + date_of(X509_get0_notAfter(certificate)) +
               ": clients refuse it";
    }
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) {
        return "the certificate " + cert_file.string() + " is not valid before " +
               date_of(X509_get0_notBefore(certificate)) + ": clients refuse it";
    }
    return std::nullopt;
}

}  // namespace ferrowyn::server
