// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of an address, apart from the endpoint in use and TLS: the
// window checks a stored address without loading the lookup engine.
#include <algorithm>
#include <cctype>
#include <string>

#include "EndpointCheck.h"
#include "Socket.h"

#ifndef KOVRA_SERVICE_ENDPOINT
#error "KOVRA_SERVICE_ENDPOINT must be defined by the build"
#endif

namespace kovra {
namespace {

constexpr const char kBuildEndpoint[] = KOVRA_SERVICE_ENDPOINT;

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

// The length of "http://" or "https://" in any case at the start, else 0.
std::size_t SchemeLength(std::string_view endpoint) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (endpoint.size() >= scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), endpoint.begin(),
                       [](char a, char b) { return a == AsciiLower(b); }))
            return scheme.size();
    }
    return 0;
}

bool IsIpv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

// Whether the resolver would take host for an IPv4 address: its last label
// (a trailing dot aside) is a number, in decimal, octal or 0x hexadecimal,
// as inet_aton reads "127.1", "0x7f.1" or "2130706433". No top-level domain
// is a number, so such a host is never a name either.
bool LooksNumeric(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    std::string_view last = host.substr(host.rfind('.') + 1);
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        last.remove_prefix(2);
        return std::all_of(last.begin(), last.end(),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    }
    return !last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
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
        // Between brackets only an IPv6 address, which always holds a ':'
        // (an IPv4 one never does).
        if (!std::all_of(host.begin(), host.end(), IsIpv6Char) ||
            host.find(':') == std::string_view::npos ||
            !os::IsAddressLiteral(std::string(host).c_str()))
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
        // A host the resolver would read as a number is an IPv4 address in
        // its one usual form, as inet_pton reads it: "127.1" or "0x7f.1"
        // would reach an address that the text does not show.
        // Here the host holds no ':', so a literal is an IPv4 one.
        const bool numeric =
            host.find_first_not_of("0123456789.") == std::string_view::npos || LooksNumeric(host);
        if (numeric && !os::IsAddressLiteral(std::string(host).c_str()))
            return "the IPv4 address is not valid (write it as four decimal numbers, such as "
                   "127.0.0.1)";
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

std::string shownServiceEndpoint(std::string_view endpoint) {
    // The authority begins after "scheme://" (any scheme: a refused one is
    // shown too) and ends where the path, the query or the fragment begins.
    // Without "://" anything before an "@" may be a user part ("http:/u:p@h").
    const std::size_t slashes = endpoint.find("://");
    const bool scheme = slashes != std::string_view::npos;
    const std::size_t start = scheme ? slashes + 3 : 0;
    const std::size_t end =
        std::min(endpoint.find_first_of(scheme ? "/?#\\" : "?#", start), endpoint.size());
    std::string shown(endpoint);
    if (const std::size_t at = endpoint.substr(0, end).rfind('@');
        at != std::string_view::npos && at >= start)
        shown.replace(start, at - start, "***");
    if (shown.size() > kMaxShownEndpointLength) {
        // Cut at a character's start, not inside a UTF-8 sequence.
        std::size_t cut = kMaxShownEndpointLength;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown.resize(cut);
        shown += "...";
    }
    return shown;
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
