// SPDX-License-Identifier: GPL-3.0-or-later
// A failed WinHTTP call in the runtime's terms: the error code and the
// fault text and detail that the Linux build's runtime and OpenSSL give for
// the same failure, so that a person reads the same reason on both systems
// (lookup/Lookup.cpp words it from these).
#pragma once

#include <windows.h>

#include "stdsoap2.h"

namespace kovra::winhttp {

// The fault text for a server that answered the handshake in plain HTTP
// (what PeerSpeaksNoTls looks for on Windows).
inline constexpr char kNoTlsRecord[] = "the server's answer to the handshake is no TLS record";

// How far the request had come when it failed.
enum class Stage {
    Connect,    // no TCP connection yet
    Handshake,  // connected, the TLS handshake not finished
    Transfer,   // the request is out: sending its body or reading the answer
};

// Sets the context's error and fault for error (GetLastError of a WinHTTP
// call) and returns the error code: SOAP_TCP_ERROR or SOAP_SSL_ERROR before
// the request is out, SOAP_EOF after. secureFlags are the
// WINHTTP_CALLBACK_STATUS_FLAG_* of a secure failure; notYetValid tells a
// certificate not valid yet from an expired one.
int Fail(struct soap* soap, DWORD error, Stage stage, DWORD secureFlags, bool notYetValid);

// Whether error means that the call was cut (its handle closed) or its
// wait ran out, which the runtime reports without a system message.
bool CutOrTimedOut(DWORD error);

}  // namespace kovra::winhttp
