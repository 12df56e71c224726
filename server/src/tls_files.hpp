#pragma once
// The certificate and key files, read with messages an operator can act on: which file, and
// why it cannot be used.

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace ferrowyn::server {

// Loads the chain and the key into `tls`; on failure prints one line naming the file and the
// reason (unreadable, not PEM, protected by a passphrase, not matching) and returns false.
// A protected key is refused, never asked for on the terminal.
bool load_tls_files(boost::asio::ssl::context& tls, const std::filesystem::path& cert_file,
                    const std::filesystem::path& key_file);

// Why clients will refuse the loaded certificate today (expired, not valid yet), or nothing.
std::optional<std::string> certificate_problem(boost::asio::ssl::context& tls, const std::filesystem::path& cert_file);

}  // namespace ferrowyn::server
