// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinHttpSession.h"

#include <mutex>

namespace kovra::winhttp {
namespace {

// What the runtime's own requests say of themselves.
constexpr wchar_t kAgent[] = L"gSOAP/2.8";

// Built once by open() and only read after that, through state(). session is null only when every
// WinHttpOpen attempt failed, and error then holds that failure. autoDetect and autoConfigUrl are
// filled only on the path that reads the user's Internet settings.
struct SessionState {
    HINTERNET session = nullptr;  // asynchronous (WinHttpExchange.h)
    // Stays ERROR_SUCCESS whenever a session was opened; otherwise it is GetLastError of the last
    // WinHttpOpen tried.
    DWORD error = ERROR_SUCCESS;
    // The user's settings ask for automatic detection or a script, which
    // WinHTTP applies only per request (ApplyProxy), through a synchronous
    // session of its own.
    bool autoDetect = false;
    std::wstring autoConfigUrl;
    // Opened without WINHTTP_FLAG_ASYNC, and only when the session exists and the settings ask for
    // detection or a script; ApplyProxy does nothing while it is null.
    HINTERNET proxyFinder = nullptr;
};

// WinHttpGetIEProxyConfigForCurrentUser hands the caller GlobalAlloc'd strings, and any of them
// may be null, so each one present is released here.
void freeIeConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config) {
    if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
    if (config.lpszProxy) GlobalFree(config.lpszProxy);
    if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
}

// Tries three sessions in turn: the system's automatic proxy, then a named proxy from the user's
// Internet settings, then a direct connection. The first one that opens is kept.
SessionState open() {
    SessionState state;
    // Where the system resolves its proxy settings itself (automatic
    // detection, scripts and named proxies alike).
    state.session = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    // On this path the settings are never read, so autoDetect stays false, autoConfigUrl stays
    // empty and no proxyFinder is made.
    if (state.session) return state;
    // An older system: the current user's Internet settings.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        // An empty proxy string counts as no named proxy; the direct session below is opened
        // instead.
        if (config.lpszProxy && *config.lpszProxy)
            state.session = WinHttpOpen(
                kAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, config.lpszProxy,
                config.lpszProxyBypass ? config.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS,
                WINHTTP_FLAG_ASYNC);
        // Recorded even when a named proxy was opened: a proxyFinder is then made as well, and
        // ApplyProxy sets a per-request proxy that replaces the session's for that request.
        state.autoDetect = config.fAutoDetect != FALSE;
        if (config.lpszAutoConfigUrl) state.autoConfigUrl = config.lpszAutoConfigUrl;
        freeIeConfig(config);
    }
    // Also reached when the Internet settings could not be read at all.
    if (!state.session)
        state.session = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!state.session) state.error = GetLastError();
    // TLS 1.2 at least, as on Linux; 1.3 where the system has it.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // Where the system rejects the TLS 1.3 flag, the option is set again with TLS 1.2 alone.
    if (state.session && !WinHttpSetOption(state.session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                                           &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(state.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                         sizeof protocols);
    }
    if (state.session && (state.autoDetect || !state.autoConfigUrl.empty()))
        state.proxyFinder = WinHttpOpen(kAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
    return state;
}

// std::call_once makes the first caller on any thread build the state, while other callers wait
// for it. The object is heap-allocated and never deleted, so its handles stay open through static
// destruction.
const SessionState& state() {
    static const SessionState* kept = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { kept = new SessionState(open()); });
    return *kept;
}

}  // namespace

// error is written on every call, so it is ERROR_SUCCESS whenever the returned session is
// non-null.
HINTERNET Session(DWORD& error) {
    const SessionState& s = state();
    error = s.error;
    return s.session;
}

// When a script address is stored it takes precedence over detection, even if detection is also
// on. If the lookup fails, the request is left with whatever proxy the session itself gives it.
void ApplyProxy(HINTERNET request, const std::wstring& url) {
    const SessionState& s = state();
    if (!s.proxyFinder) return;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (!s.autoConfigUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = s.autoConfigUrl.c_str();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        // Detection asks DHCP first and then DNS for the proxy's location.
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Lets WinHTTP send the user's logon credentials when the server holding the script asks for
    // them.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(s.proxyFinder, url.c_str(), &options, &info)) return;
    // The option's result is not checked. Both strings in info belong to the caller and are freed
    // once the request has been given its proxy.
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
}

}  // namespace kovra::winhttp
