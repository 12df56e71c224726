#pragma once
// Which address a request comes from. Behind a proxy every connection comes from the proxy;
// its X-Forwarded-For header names the client, but any client can write that header too, so it
// is read only on connections from proxies the operator named, and only as far back as the
// hops are such proxies.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowyn::server {

class TrustedProxies {
  public:
    // Adds "ADDRESS" or "ADDRESS/PREFIX" (IPv4 or IPv6); false when the text is neither.
    bool add(std::string_view text);
    bool empty() const { return networks_.empty(); }
    bool trusts(std::string_view address) const;

    // The client's address for a connection from `peer` carrying `forwarded_for` (the
    // X-Forwarded-For lines joined by commas, or empty): the peer itself unless it is trusted;
    // else, from the right of the header, the first hop that is not a trusted proxy. A hop
    // that does not read as an address stops the walk at the proxy that handed it over.
    std::string client_of(std::string_view peer, std::string_view forwarded_for) const;

  private:
    struct Network {
        std::array<unsigned char, 16> bytes{};
        bool v6 = false;
        unsigned prefix = 0;
    };
    bool contains(const Network& network, std::string_view address) const;
    std::vector<Network> networks_;
};

// The address in its usual text form, an IPv4 address mapped into IPv6 written as IPv4;
// nothing when the text is not an address.
std::optional<std::string> normal_address(std::string_view text);

}  // namespace ferrowyn::server
