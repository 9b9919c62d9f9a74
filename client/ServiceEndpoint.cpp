// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceEndpoint.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>

namespace kovra {
namespace {

// Null: the build's default (builtInServiceEndpoint).
std::atomic<const char*> g_endpoint{nullptr};
std::atomic<bool> g_chosenByOption{false};

std::mutex& CaMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& CaFile() {
    static std::string file;
    return file;
}

}  // namespace

const char* serviceEndpoint() {
    const char* chosen = g_endpoint.load(std::memory_order_acquire);
    return chosen ? chosen : builtInServiceEndpoint();
}

void setServiceEndpoint(std::string_view endpoint) {
    if (endpoint.empty()) {
        g_endpoint.store(nullptr, std::memory_order_release);
        return;
    }
    // Never freed: proxies keep the pointer, not a copy.
    static std::mutex mutex;
    static std::forward_list<std::string> kept;
    std::lock_guard lock(mutex);
    kept.push_front(normalizedServiceEndpoint(endpoint));
    g_endpoint.store(kept.front().c_str(), std::memory_order_release);
}

void chooseServiceEndpointByOption(std::string_view endpoint) {
    setServiceEndpoint(endpoint);
    g_chosenByOption.store(true);
}

bool serviceEndpointChosenByOption() { return g_chosenByOption.load(); }

void setServiceEndpointForTesting(std::string_view endpoint) {
    setServiceEndpoint(endpoint);
    g_chosenByOption.store(false);
}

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
