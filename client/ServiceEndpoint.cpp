// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceEndpoint.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>

#ifndef KOVRA_SERVICE_ENDPOINT
#error "KOVRA_SERVICE_ENDPOINT must be defined by the build"
#endif

namespace kovra {
namespace {

constexpr const char kBuildEndpoint[] = KOVRA_SERVICE_ENDPOINT;

std::atomic<const char*> g_endpoint{kBuildEndpoint};

std::mutex& CaMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& CaFile() {
    static std::string file;
    return file;
}

bool IsHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

bool IsIpv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

}  // namespace

const char* serviceEndpoint() { return g_endpoint.load(std::memory_order_acquire); }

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
    std::string_view rest;
    if (endpoint.starts_with("http://"))
        rest = endpoint.substr(7);
    else if (endpoint.starts_with("https://"))
        rest = endpoint.substr(8);
    else
        return "only http:// and https:// addresses are accepted";

    const std::string_view authority = rest.substr(0, rest.find('/'));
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
        for (const char c : host) {
            if (!IsIpv6Char(c)) return "the IPv6 address is not valid";
        }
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

void setServiceEndpoint(std::string_view endpoint) {
    if (endpoint.empty()) {
        g_endpoint.store(kBuildEndpoint, std::memory_order_release);
        return;
    }
    // Never freed: proxies keep the pointer, not a copy.
    static std::mutex mutex;
    static std::forward_list<std::string> kept;
    std::lock_guard lock(mutex);
    kept.emplace_front(endpoint);
    g_endpoint.store(kept.front().c_str(), std::memory_order_release);
}

void setServiceEndpointForTesting(std::string_view endpoint) { setServiceEndpoint(endpoint); }

void setExtraCaFile(std::string_view path) {
    std::lock_guard lock(CaMutex());
    CaFile() = path;
}

std::string extraCaFile() {
    std::lock_guard lock(CaMutex());
    return CaFile();
}

std::string checkCaFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return "cannot read " + path + ": " + std::strerror(errno);
    X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (!certificate) {
        ERR_clear_error();  // the reader's complaint stays out of later TLS errors
        return path + " holds no PEM certificate";
    }
    X509_free(certificate);
    return {};
}

}  // namespace kovra
