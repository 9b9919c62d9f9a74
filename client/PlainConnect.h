// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy's plain TCP connection to host and port, within the context's
// connect_timeout, its failures reported with the runtime's own texts.
// posix/PlainConnect.cpp makes it itself; win32/PlainConnect.cpp leaves it
// to the runtime (open), whose non-blocking connect is bounded there.
#pragma once

#include "stdsoap2.h"

namespace kovra {

SOAP_SOCKET ConnectPlain(struct soap* soap, const char* endpoint, const char* host, int port,
                         SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int));

}  // namespace kovra
