// SPDX-License-Identifier: GPL-3.0-or-later
// The stored address made the endpoint in use: with the lookups, since only
// the engine's endpoint is the one lookups go to.
#include "EndpointSetting.h"
#include "ServiceEndpoint.h"

namespace kovra {

std::string ApplyEndpointSetting() {
    if (serviceEndpointChosenByOption()) return {};
    const EndpointSetting setting = ReadEndpointSetting();
    if (setting.usable()) setServiceEndpoint(setting.address);
    return setting.refused;
}

}  // namespace kovra
