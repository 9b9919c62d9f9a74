// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlainConnect.h"

namespace kovra {

// Winsock bounds no blocking connect by a send time-out, as Linux does:
// the runtime's own connect (non-blocking, then a bounded select) is the
// bounded one here. Under Wine a refused connection shows only when that
// bound runs out.
SOAP_SOCKET ConnectPlain(struct soap* soap, const char* endpoint, const char* host, int port,
                         SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int)) {
    return open(soap, endpoint, host, port);
}

}  // namespace kovra
