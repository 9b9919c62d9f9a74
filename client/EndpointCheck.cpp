// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of an address, apart from the endpoint in use and TLS: the
// window checks a stored address without loading the lookup engine.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "ServiceEndpoint.h"

#ifndef KOVRA_SERVICE_ENDPOINT
#error "KOVRA_SERVICE_ENDPOINT must be defined by the build"
#endif

namespace kovra {
namespace {

constexpr const char kBuildEndpoint[] = KOVRA_SERVICE_ENDPOINT;

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// The length of "http://" or "https://" in any case at the start, else 0.
std::size_t SchemeLength(std::string_view endpoint) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (endpoint.size() >= scheme.size() &&
            strncasecmp(endpoint.data(), scheme.data(), scheme.size()) == 0)
            return scheme.size();
    }
    return 0;
}

bool IsIpv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

}  // namespace

const char* builtInServiceEndpoint() { return kBuildEndpoint; }

std::string checkServiceEndpoint(std::string_view endpoint) {
    if (endpoint.empty()) return "the address is empty";
    if (endpoint.size() > kMaxEndpointLength)
        return "the address is longer than " + std::to_string(kMaxEndpointLength) + " characters";
    for (const char c : endpoint) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return "the address holds a blank, a control character or a character outside ASCII "
                   "(percent-encode it)";
    }
    const std::size_t schemeEnd = SchemeLength(endpoint);
    if (schemeEnd == 0) return "only http:// and https:// addresses are accepted";
    const std::string_view rest = endpoint.substr(schemeEnd);

    // The authority ends where the path, the query or the fragment begins.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return "the address must not hold a user name or password";
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return "the IPv6 address lacks its closing ']'";
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "unexpected text after the IPv6 address";
            port = after.substr(1);
            if (port.empty()) return "the port is empty";
        }
        if (host.empty()) return "the address has no host";
        in6_addr address;
        if (!std::all_of(host.begin(), host.end(), IsIpv6Char) ||
            ::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1)
            return "the IPv6 address is not valid";
    } else {
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return "the port is empty";
        }
        if (host.empty()) return "the address has no host";
        for (const char c : host) {
            if (!IsHostNameChar(c)) return "the host name holds characters a host name cannot";
        }
        // Digits and dots alone are an IPv4 address, in its one usual form.
        in_addr address;
        if (host.find_first_not_of("0123456789.") == std::string_view::npos &&
            ::inet_pton(AF_INET, std::string(host).c_str(), &address) != 1)
            return "the IPv4 address is not valid";
    }
    if (!port.empty()) {
        if (port.size() > 5) return "the port must be a number from 1 to 65535";
        long value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return "the port must be a number from 1 to 65535";
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) return "the port must be a number from 1 to 65535";
    }
    return {};
}

std::string normalizedServiceEndpoint(std::string_view endpoint) {
    std::string out(endpoint.substr(0, endpoint.find('#')));
    const std::size_t schemeEnd = SchemeLength(out);
    if (schemeEnd == 0) return out;
    for (std::size_t i = 0; i < schemeEnd; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    const std::size_t authorityEnd = out.find_first_of("/?", schemeEnd);
    if (authorityEnd != std::string::npos && out[authorityEnd] == '?')
        out.insert(authorityEnd, 1, '/');
    return out;
}

}  // namespace kovra
