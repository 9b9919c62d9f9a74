// SPDX-License-Identifier: GPL-3.0-or-later
#include "AdminAccess.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace kovra::server {

// Splits at the first slash, reads the digits after it as the prefix, and lets inet_pton decide
// the family; without a prefix the whole address must match, 32 or 128 bits. An empty prefix,
// trailing text, or a prefix wider than the family yields nothing.
std::optional<Network> ParseNetwork(std::string_view text) {
    Network network;
    std::string_view address = text;
    const auto slash = text.find('/');
    int prefix = -1;
    if (slash != std::string_view::npos) {
        address = text.substr(0, slash);
        const std::string_view bits = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (bits.empty() || ec != std::errc() || end != bits.data() + bits.size()) {
            return std::nullopt;
        }
    }
    const std::string host(address);
    if (inet_pton(AF_INET, host.c_str(), network.address.data()) == 1) {
        network.family = AF_INET;
        network.prefix = prefix < 0 ? 32 : prefix;
        if (network.prefix > 32) return std::nullopt;
    } else if (inet_pton(AF_INET6, host.c_str(), network.address.data()) == 1) {
        network.family = AF_INET6;
        network.prefix = prefix < 0 ? 128 : prefix;
        if (network.prefix > 128) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return network;
}

// Invalid entries are dropped silently. The loopback default applies only to an empty list, so if
// entries were given and none parsed, the list stays empty and Allows refuses every peer.
AdminAccess::AdminAccess(const std::vector<std::string>& allowed) {
    for (const std::string& text : allowed) {
        if (auto network = ParseNetwork(text)) m_networks.push_back(*network);
    }
    if (allowed.empty()) {
        m_networks.push_back(*ParseNetwork("127.0.0.0/8"));
        m_networks.push_back(*ParseNetwork("::1"));
    }
}

bool AdminAccess::Allows(const sockaddr_storage& peer) const {
    int family = peer.ss_family;
    std::uint8_t bytes[16] = {};
    if (family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
        std::memcpy(bytes, &in.sin_addr, 4);
    } else if (family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            family = AF_INET;
            std::memcpy(bytes, in6.sin6_addr.s6_addr + 12, 4);
        } else {
            std::memcpy(bytes, in6.sin6_addr.s6_addr, 16);
        }
    } else {
        return false;
    }
    for (const Network& network : m_networks) {
        if (network.family != family) continue;
        const int whole = network.prefix / 8;
        const int rest = network.prefix % 8;
        if (std::memcmp(bytes, network.address.data(), static_cast<std::size_t>(whole)) != 0) {
            continue;
        }
        if (rest != 0) {
            const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
            if ((bytes[whole] & mask) != (network.address[whole] & mask)) continue;
        }
        return true;
    }
    return false;
}

}  // namespace kovra::server
