// SPDX-License-Identifier: GPL-3.0-or-later
// TLS for the proxy's https:// endpoints: the process's OpenSSL client
// context with the authorities endpoints are checked against, the check of
// the server's name by OpenSSL, and the sessions kept per host and port.
// ProxyTls.cpp holds it with OpenSSL; the Windows build has
// win32/ProxyWinHttp.cpp instead, where WinHTTP carries the connection and
// checks the certificate against the system's store; a build with neither
// has ProxyNoTls.cpp, where an https:// endpoint fails with a clear reason.
#pragma once

#include <string>

#include "stdsoap2.h"

namespace kovra {
class CallAbort;
}

namespace kovra::tls {

using OpenFunction = SOAP_SOCKET (*)(struct soap*, const char*, const char*, int);
using CloseFunction = int (*)(struct soap*);

// Before the proxy wraps the context's callbacks: a TLS layer that carries
// the connection itself (WinHTTP) puts in its own send, receive, header and
// socket callbacks, which pass on whatever is not its connection. Nothing
// where the runtime's socket carries TLS (OpenSSL).
void Attach(struct soap* soap);

// Whether the open connection is carried by the TLS layer itself, with no
// socket of the runtime's under it: Open then attached the call's abort.
bool Carried(const struct soap* soap);

// TLS for an https:// endpoint, set up once per context: a reference to the
// process's client context. SOAP_OK, or the error set on the context.
int Prepare(struct soap* soap);

// Whether the context has a TLS connection open.
bool Active(const struct soap* soap);

// Opens the connection through open (the runtime's), with OpenSSL checking
// the server's name for this very host and the session kept for host and
// port offered; closeHook becomes the context's close (the runtime's is
// kept for Close). peer is host:port once the connection is checked.
// abort (may be null) is the call's: a carried connection attaches it at
// once, so that it cuts the handshake too.
SOAP_SOCKET Open(struct soap* soap, const char* endpoint, const char* host, int port,
                 OpenFunction open, CloseFunction closeHook, CallAbort* abort, std::string& peer);

// For closeHook: TLS's close_notify sent once without waiting, the
// runtime's close, and the connection's session kept for peer.
int Close(struct soap* soap, const std::string& peer);

}  // namespace kovra::tls
