// SPDX-License-Identifier: GPL-3.0-or-later
// Why a server's certificate was refused, when WinHTTP does not say: some
// WinHTTP builds (Wine's among them) report every refused certificate as a
// failed secure channel (ERROR_WINHTTP_SECURE_CHANNEL_ERROR), without the
// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE flags. The probe makes a TLS
// handshake of its own with Schannel, sends nothing else, takes the
// server's certificate and checks it as WinHTTP does (the system's chain
// engine, then the SSL policy with the host name), only to word the reason
// for the user; or finds that the server answers in plain HTTP. It never
// lets a connection through: the lookup has failed already.
#pragma once

#include <windows.h>

namespace kovra::winhttp {

struct ProbeResult {
    // The WINHTTP_CALLBACK_STATUS_FLAG_* that WinHTTP's checks would have
    // given the certificate; 0 when none came or it passes.
    DWORD flags = 0;
    bool notYetValid = false;  // with CERT_DATE_INVALID: its validity has not begun
    bool plain = false;        // the server answered the handshake with no TLS record
};

// The probe of host:port, within timeoutMs.
ProbeResult ProbeCertificate(const wchar_t* host, int port, DWORD timeoutMs);

}  // namespace kovra::winhttp
