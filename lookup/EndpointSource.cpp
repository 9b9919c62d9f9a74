// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndpointSource.h"

#include <mutex>
#include <string>

#include "EndpointSetting.h"
#include "ServiceEndpoint.h"

namespace kovra {

namespace {

std::mutex& WindowMutex() {
    static std::mutex mutex;
    return mutex;
}

// The address last chosen in the window, as serviceEndpoint keeps it.
std::string& WindowChoice() {
    static std::string choice;
    return choice;
}

}  // namespace

void SetServiceEndpointFromWindow(std::string_view endpoint) {
    setServiceEndpoint(endpoint);
    std::lock_guard lock(WindowMutex());
    WindowChoice() = serviceEndpoint();
}

EndpointSource ServiceEndpointSource() {
    const std::string inUse = serviceEndpoint();
    bool chosenInWindow = false;
    {
        std::lock_guard lock(WindowMutex());
        chosenInWindow = WindowChoice() == inUse;
    }
    if (serviceEndpointChosenByOption() && !chosenInWindow) return EndpointSource::Option;
    // The option aside, config.ini's address is the one in use when it is
    // the same; the built-in one when nothing else took its place.
    const EndpointSetting setting = ReadEndpointSetting();
    if (setting.usable() && normalizedServiceEndpoint(setting.address) == inUse)
        return EndpointSource::Settings;
    if (inUse == builtInServiceEndpoint()) return EndpointSource::BuiltIn;
    return EndpointSource::ThisRun;
}

}  // namespace kovra
