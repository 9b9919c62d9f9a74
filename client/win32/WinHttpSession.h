// SPDX-License-Identifier: GPL-3.0-or-later
// The process's WinHTTP session for https:// endpoints, with the system's
// proxy settings: WinHTTP's automatic proxy where the system has it
// (Windows 8.1 and later), else the user's Internet settings (a named proxy
// with its bypass list, or automatic detection and a configuration script,
// asked per request).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace kovra::winhttp {

// The session, asynchronous (WinHttpExchange.h), made once and kept for
// the life of the process (a lookup thread may still be in a call at
// exit); null with the system's error when WinHTTP cannot be opened.
HINTERNET Session(DWORD& error);

// Applies to request (for url) what the user's settings ask and WinHTTP
// does not do by itself: the proxy found by automatic detection or a
// configuration script. Nothing where the session's own proxy applies; a
// script that cannot be read leaves the request direct, as browsers do.
void ApplyProxy(HINTERNET request, const std::wstring& url);

}  // namespace kovra::winhttp
