#include "client_address.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <charconv>

namespace ferrowyn::server {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> read_address(std::string_view text) {
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(text), ec);
    if (ec) {
        return std::nullopt;
    }
    // The mapped form becomes IPv4, so an IPv4 network entry matches a client that reached a
    // dual-stack socket.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return ip::address(ip::make_address_v4(ip::v4_mapped, address.to_v6()));
    }
    return address;
}

// Only spaces and tabs are trimmed, the whitespace around the items of a comma-separated header.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::optional<std::string> normal_address(std::string_view text) {
    const auto address = read_address(text);
    if (!address) {
        return std::nullopt;
    }
    return address->to_string();
}

bool TrustedProxies::add(std::string_view text) {
    const auto slash = text.find('/');
    const auto address = read_address(text.substr(0, slash));
    if (!address) {
        return false;
    }
    Network network;
    network.v6 = address->is_v6();
    const unsigned width = network.v6 ? 128 : 32;
    network.prefix = width;
    if (slash != std::string_view::npos) {
        const auto digits = text.substr(slash + 1);
        unsigned prefix = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix > width) {
            return false;
        }
        network.prefix = prefix;
    }
    // IPv4 fills the first 4 of the 16 bytes; the rest stay zero and are never compared, because
    // an IPv4 prefix is at most 32.
    if (network.v6) {
        const auto bytes = address->to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    } else {
        const auto bytes = address->to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), network.bytes.begin());
    }
    networks_.push_back(network);
    return true;
}

bool TrustedProxies::contains(const Network& network, std::string_view text) const {
    const auto address = read_address(text);
    if (!address || address->is_v6() != network.v6) {
        return false;
    }
    std::array<unsigned char, 16> bytes{};
    if (network.v6) {
        const auto raw = address->to_v6().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin());
    } else {
        const auto raw = address->to_v4().to_bytes();
        std::copy(raw.begin(), raw.end(), bytes.begin());
    }
    // Whole bytes are compared while 8 or more bits remain, then the last byte under a mask of its
    // top bits: prefix 20 checks bytes 0 and 1 fully, then byte 2 under 0xf0. Prefix 0 compares
    // nothing and matches any address of that family.
    unsigned bits = network.prefix;
    for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
        const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
        if ((bytes[i] & mask) != (network.bytes[i] & mask)) {
            return false;
        }
    }
    return true;
}

bool TrustedProxies::trusts(std::string_view address) const {
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const Network& network) { return contains(network, address); });
}

std::string TrustedProxies::client_of(std::string_view peer, std::string_view forwarded_for) const {
    // A peer that does not parse is kept as given; trusts finds no network for it, so the header
    // is ignored.
    std::string hop = normal_address(peer).value_or(std::string(peer));
    while (trusts(hop) && !forwarded_for.empty()) {
        const auto comma = forwarded_for.rfind(',');
        const auto last = trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
        forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
        auto next = normal_address(last);
        if (!next) {
            break;
        }
        hop = std::move(*next);
    }
    return hop;
}

}  // namespace ferrowyn::server
