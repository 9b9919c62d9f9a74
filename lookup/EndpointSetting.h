// SPDX-License-Identifier: GPL-3.0-or-later
// The query service's address as a setting: config.ini's [Info] endpoint,
// checked as --endpoint is. Where a run's lookups go: the option, then
// config.ini, then the build's default (ApplyEndpointSetting.h). The
// checks of an address (EndpointCheck.h, which needs no library) come with
// it, so that the window reaches the client's rules through lookup/ alone.
#pragma once

#include <string>

#include "EndpointCheck.h"

namespace kovra {

// The address kept in config.ini.
struct EndpointSetting {
    std::string address;  // as stored, in UTF-8; empty when none is stored
    std::string refused;  // why it cannot be used, in words; empty when it can or none is stored

    bool usable() const { return !address.empty() && refused.empty(); }
};

EndpointSetting ReadEndpointSetting();

}  // namespace kovra
