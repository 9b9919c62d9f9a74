// SPDX-License-Identifier: GPL-3.0-or-later
// TLS for the proxy's https:// endpoints: the process's OpenSSL client
// context with the authorities endpoints are checked against, the check of
// the server's name by OpenSSL, and the sessions kept per host and port.
// ProxyTls.cpp holds it; a build without OpenSSL (Windows, so far) has
// ProxyNoTls.cpp instead, where an https:// endpoint fails with a clear
// reason.
#pragma once

#include <string>

#include "stdsoap2.h"

namespace kovra::tls {

using OpenFunction = SOAP_SOCKET (*)(struct soap*, const char*, const char*, int);
using CloseFunction = int (*)(struct soap*);

// TLS for an https:// endpoint, set up once per context: a reference to the
// process's client context. SOAP_OK, or the error set on the context.
int Prepare(struct soap* soap);

// Whether the context has a TLS connection open.
bool Active(const struct soap* soap);

// Opens the connection through open (the runtime's), with OpenSSL checking
// the server's name for this very host and the session kept for host and
// port offered; closeHook becomes the context's close (the runtime's is
// kept for Close). peer is host:port once the connection is checked.
SOAP_SOCKET Open(struct soap* soap, const char* endpoint, const char* host, int port,
                 OpenFunction open, CloseFunction closeHook, std::string& peer);

// For closeHook: TLS's close_notify sent once without waiting, the
// runtime's close, and the connection's session kept for peer.
int Close(struct soap* soap, const std::string& peer);

}  // namespace kovra::tls
