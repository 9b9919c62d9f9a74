// SPDX-License-Identifier: GPL-3.0-or-later
// Where the service address in use comes from, for the window to show
// beside it: --endpoint, config.ini, the build's default, or a choice made
// in the window that could not be stored.
#pragma once

#include <string_view>

namespace kovra {

enum class EndpointSource {
    Option,    // --endpoint, for this run
    Settings,  // config.ini's [Info] endpoint
    BuiltIn,   // the build's KOVRA_SERVICE_ENDPOINT
    ThisRun,   // chosen during this run and not stored in config.ini
};

// Where the endpoint of this run's lookups (serviceEndpoint) comes from.
EndpointSource ServiceEndpointSource();

// The address chosen in the window's service address dialog, made the
// endpoint of this run's later lookups (empty: the build's default). It
// replaces an --endpoint choice too: the person chose it after the option.
void SetServiceEndpointFromWindow(std::string_view endpoint);

}  // namespace kovra
