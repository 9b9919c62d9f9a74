// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndpointSetting.h"

#include "Encoding.h"
#include "ServiceEndpoint.h"
#include "Settings.h"

namespace kovra {

// A stored address longer than any accepted must arrive long enough to be
// refused, never cut to an accepted one.
static_assert(kStoredEndpointSize >= kMaxEndpointLength + 2);

EndpointSetting ReadEndpointSetting() {
    EndpointSetting setting;
    setting.address = ToUtf8(StoredEndpoint());
    if (!setting.address.empty()) setting.refused = checkServiceEndpoint(setting.address);
    return setting;
}

}  // namespace kovra
