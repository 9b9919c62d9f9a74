// SPDX-License-Identifier: GPL-3.0-or-later
// Why a server's certificate was refused, when WinHTTP does not say: some
// WinHTTP builds (Wine's among them) report every refused certificate as a
// failed secure channel (ERROR_WINHTTP_SECURE_CHANNEL_ERROR), without the
// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE flags. The probe makes a TLS
// handshake of its own with Schannel, sends nothing else, takes the
// server's certificate and checks it as WinHTTP does (the system's chain
// engine, then the SSL policy with the host name), only to word the reason
// for the user. It never lets a connection through: the lookup has failed
// already.
#pragma once

#include <windows.h>

namespace kovra::winhttp {

// The WINHTTP_CALLBACK_STATUS_FLAG_* that WinHTTP's checks would have given
// the certificate of host:port (CERT_DATE_INVALID with notYetValid set for
// a certificate whose validity has not begun); 0 when the handshake cannot
// be made within timeoutMs or the certificate passes.
DWORD ProbeCertificate(const wchar_t* host, int port, DWORD timeoutMs, bool& notYetValid);

}  // namespace kovra::winhttp
