// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplyEndpointSetting.h"

#include "EndpointSetting.h"
#include "ServiceEndpoint.h"

namespace kovra {

// An --endpoint option wins, so config.ini is not read at all. A refused setting leaves the
// endpoint unchanged and returns the reason.
std::string ApplyEndpointSetting() {
    if (serviceEndpointChosenByOption()) return {};
    const EndpointSetting setting = ReadEndpointSetting();
    if (setting.usable()) setServiceEndpoint(setting.address);
    return setting.refused;
}

}  // namespace kovra
