// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceEndpoint.h"

#include <atomic>
#include <forward_list>
#include <mutex>
#include <string>

namespace kovra {
namespace {

// Null: the build's default (builtInServiceEndpoint).
std::atomic<const char*> g_endpoint{nullptr};
// Set only by chooseServiceEndpointByOption and cleared by setServiceEndpointForTesting;
// setServiceEndpoint leaves it as it is.
std::atomic<bool> g_chosenByOption{false};

// The function-local static is created on first use, so the lock exists before any caller reaches
// it.
std::mutex& CaMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& CaFile() {
    static std::string file;
    return file;
}

}  // namespace

// Acquire pairs with the release stores in setServiceEndpoint, so the string's characters are
// visible before its pointer is.
const char* serviceEndpoint() {
    const char* chosen = g_endpoint.load(std::memory_order_acquire);
    return chosen ? chosen : builtInServiceEndpoint();
}

void setServiceEndpoint(std::string_view endpoint) {
    // An empty endpoint clears the choice without adding anything to the kept list.
    if (endpoint.empty()) {
        g_endpoint.store(nullptr, std::memory_order_release);
        return;
    }
    // Never freed: proxies keep the pointer, not a copy.
    static std::mutex mutex;
    // push_front never moves the strings already in the list, so every pointer handed out before
    // stays valid.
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

// The copy is taken under the lock, so a concurrent setExtraCaFile cannot tear the returned
// string.
std::string extraCaFile() {
    std::lock_guard lock(CaMutex());
    return CaFile();
}

}  // namespace kovra
