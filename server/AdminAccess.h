// SPDX-License-Identifier: GPL-3.0-or-later
// Who may ask the service's admin paths (/healthz, /metrics): the networks
// of --admin-allow, by default the loopback addresses.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::server {

struct Network {
    int family = AF_INET;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};
    int prefix = 32;  // leading bits that must match
};

// "10.0.0.0/8", "192.168.1.7", "fd00::/8", "::1": a network, or nothing for
// text that is none.
std::optional<Network> ParseNetwork(std::string_view text);

class AdminAccess {
public:
    // Networks as --admin-allow gives them (each valid); none: the loopback.
    explicit AdminAccess(const std::vector<std::string>& allowed);
    // An IPv4 peer reaching an IPv6 socket (::ffff:a.b.c.d) counts as IPv4.
    bool Allows(const sockaddr_storage& peer) const;

private:
    std::vector<Network> m_networks;
};

}  // namespace kovra::server
