// SPDX-License-Identifier: GPL-3.0-or-later
// https:// endpoints on Windows, carried by WinHTTP (ProxyTls.h). The
// runtime's own TLS is not built here; WinHTTP checks the server's
// certificate against the system's store and its name against the
// endpoint's host with its own checks, none of them turned off, and goes
// through the system's proxy (WinHttpSession.h). Plain http:// keeps the
// runtime's own connection: none of this is in its way.
//
// How the bytes go. The runtime still writes and reads every message; a
// small plug-in of ours, put on the context before the proxy wraps its
// callbacks (Attach), carries them:
//   fopen      (through the proxy's openChecked and Open below) opens a
//              WinHTTP request, POST to the endpoint's path, and stands for
//              the socket with a value that no Winsock socket has;
//   fposthdr   takes the header lines the runtime writes, one call each,
//              instead of writing them. Host, Content-Length and
//              Connection are WinHTTP's to write (from the endpoint, from
//              the length given here, and with keep-alive off); the
//              User-Agent is the session's, the same "gSOAP/2.8"; the rest
//              (Content-Type, SOAPAction) go to WinHttpSendRequest as they
//              are. The end of the header sends the request: connection,
//              handshake and checks happen there;
//   fsend      writes the body with WinHttpWriteData;
//   frecv      waits for the answer, then hands the runtime its HTTP head
//              as WinHTTP read it (less Transfer-Encoding: WinHTTP has
//              undone the chunking already), then the body as WinHTTP
//              reads it; the runtime parses both as from a socket, so the
//              answer cap, the header checks and the SOAP reading are the
//              ones the Linux build has;
//   fclose     (the proxy's closeTls, through Close below) closes the
//              request.
// Taking the lines through fposthdr rather than parsing the bytes the
// runtime would send keeps each header whole and leaves nothing to parse.
// Each call is synchronous, on the calling thread, bounded by WinHTTP's
// time-outs, set before each step from the proxy's bounds (connect, send,
// receive, all cut to the call's deadline). The call's abort closes the
// request handle from the aborting thread, which ends a WinHTTP call in
// progress; the request is never used again after that.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CallAbort.h"
#include "CertificateProbe.h"
#include "ProxyTls.h"
#include "TlsFailure.h"
#include "WinHttpFailure.h"
#include "WinHttpSession.h"

namespace {

using kovra::winhttp::Stage;

constexpr char kPluginId[] = "kovra-winhttp";

// Stands for the socket of a carried connection: the runtime only checks
// that it is valid. Winsock's sockets are handles, multiples of 4.
const SOAP_SOCKET kCarriedSocket = static_cast<SOAP_SOCKET>(1);

// A failed channel this close to the end of its wait is taken for a wait
// that ran out (milliseconds).
constexpr ULONGLONG kTimedOutMargin = 100;

// The plug-in's data: the runtime's callbacks it passes everything else to,
// and the one request of the context's call.
struct Carrier {
    int (*send)(struct soap*, const char*, std::size_t) = nullptr;
    std::size_t (*recv)(struct soap*, char*, std::size_t) = nullptr;
    int (*postHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*shutdown)(struct soap*, SOAP_SOCKET, int) = nullptr;
    int (*closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;
    int (*runtimeClose)(struct soap*) = nullptr;  // the context's close before Open's hook

    bool carrying = false;  // a request of ours stands for the socket
    std::wstring host;      // the endpoint's, as WinHTTP was given it
    int port = 0;
    HINTERNET connection = nullptr;
    // Closed by whoever comes first: the call's close or its abort.
    std::atomic<HINTERNET> request{nullptr};
    kovra::CallAbort* abort = nullptr;  // attached while carrying
    std::wstring headers;               // for WinHttpSendRequest
    long long length = -1;              // the body's, from Content-Length
    bool sent = false;                  // WinHttpSendRequest succeeded
    bool answered = false;              // WinHttpReceiveResponse succeeded
    std::string head;                   // the answer's head, still to hand over
    std::size_t headAt = 0;
    // What the status callback saw during WinHttpSendRequest.
    bool connected = false;
    DWORD secureFlags = 0;
};

Carrier* carrierOf(const struct soap* soap) {
    return static_cast<Carrier*>(
        soap_lookup_plugin(const_cast<struct soap*>(soap), kPluginId));
}

bool carrying(const struct soap* soap) {
    const Carrier* carrier = carrierOf(soap);
    return carrier && carrier->carrying;
}

std::wstring wide(const char* text) {
    if (!text || !*text) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// The runtime's time-out (positive seconds, negative microseconds, 0 none)
// in WinHTTP's milliseconds (0 there is none as well).
int milliseconds(int timeout) {
    if (timeout > 0) return timeout > INT_MAX / 1000 ? INT_MAX : timeout * 1000;
    if (timeout < 0) return static_cast<int>((-static_cast<long long>(timeout) + 999) / 1000);
    return 0;
}

void setTimeout(HINTERNET request, DWORD option, int timeout) {
    DWORD value = static_cast<DWORD>(milliseconds(timeout));
    WinHttpSetOption(request, option, &value, sizeof value);
}

void CALLBACK statusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                             DWORD length) {
    auto* carrier = reinterpret_cast<Carrier*>(context);
    if (!carrier) return;
    if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) carrier->connected = true;
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && information &&
        length >= sizeof(DWORD))
        carrier->secureFlags |= *static_cast<const DWORD*>(information);
}

// The call's abort (another thread): the request is closed, which ends a
// WinHTTP call in progress on it.
void cutRequest(void* context) {
    auto* carrier = static_cast<Carrier*>(context);
    if (HINTERNET request = carrier->request.exchange(nullptr)) WinHttpCloseHandle(request);
}

void closeCarried(Carrier& carrier) {
    if (carrier.abort) carrier.abort->detach();  // no cut from here on
    carrier.abort = nullptr;
    if (HINTERNET request = carrier.request.exchange(nullptr)) WinHttpCloseHandle(request);
    if (carrier.connection) WinHttpCloseHandle(carrier.connection);
    carrier.connection = nullptr;
    carrier.carrying = false;
    carrier.host.clear();
    carrier.port = 0;
    carrier.headers.clear();
    carrier.length = -1;
    carrier.sent = carrier.answered = carrier.connected = false;
    carrier.head.clear();
    carrier.headAt = 0;
    carrier.secureFlags = 0;
}

// Whether the server's certificate, as WinHTTP kept it, begins its validity
// after now: the one date failure OpenSSL words apart from expiry.
bool certificateNotYetValid(HINTERNET request) {
    if (!request) return false;
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ||
        !certificate)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const bool early = CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0;
    CertFreeCertificateContext(certificate);
    return early;
}

int fail(struct soap* soap, Carrier& carrier, DWORD error, Stage stage) {
    bool notYetValid = false;
    if (stage != Stage::Transfer)
        notYetValid = certificateNotYetValid(carrier.request.load());
    return kovra::winhttp::Fail(soap, error, stage, carrier.secureFlags, notYetValid);
}

// The end of the header: the request goes out, connection and handshake
// first, within the bounds the proxy set for them.
int sendRequest(struct soap* soap, Carrier& carrier) {
    HINTERNET request = carrier.request.load();
    if (!request) return fail(soap, carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Connect);
    if (carrier.length < 0 || carrier.length > 0xFFFFFFFFLL)
        return soap_set_sender_error(soap, "an https:// request needs a Content-Length",
                                     "WinHTTP request", SOAP_HTTP_ERROR);
    const int connect = milliseconds(soap->connect_timeout);
    const ULONGLONG start = GetTickCount64();
    WinHttpSetTimeouts(request, connect, connect, milliseconds(soap->send_timeout),
                       milliseconds(soap->recv_timeout));
    // Some WinHTTP builds (Wine's) bound the handshake's reads by this one.
    setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, soap->recv_timeout);
    if (!WinHttpSendRequest(request,
                            carrier.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS
                                                    : carrier.headers.c_str(),
                            carrier.headers.empty() ? 0 : static_cast<DWORD>(-1L),
                            WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(carrier.length), 0)) {
        const DWORD error = GetLastError();
        // A refused certificate that WinHTTP did not word: asked again, to
        // tell the user why, within what is left of the connect bound.
        if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
            (error == ERROR_WINHTTP_SECURE_FAILURE && !carrier.secureFlags)) {
            const ULONGLONG spent = GetTickCount64() - start;
            const ULONGLONG bound = connect > 0 ? static_cast<ULONGLONG>(connect) : 10000;
            // A handshake that ran out of time is reported by some builds
            // (Wine's) as a failed channel as well.
            if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && spent + kTimedOutMargin >= bound)
                return kovra::winhttp::Fail(soap, ERROR_WINHTTP_TIMEOUT, Stage::Handshake, 0,
                                            false);
            bool notYetValid = false;
            if (spent < bound) {
                carrier.secureFlags |= kovra::winhttp::ProbeCertificate(
                    carrier.host.c_str(), carrier.port, static_cast<DWORD>(bound - spent),
                    notYetValid);
                if (carrier.secureFlags)
                    return kovra::winhttp::Fail(soap, error, Stage::Handshake,
                                                carrier.secureFlags, notYetValid);
            }
        }
        return fail(soap, carrier, error, carrier.connected ? Stage::Handshake : Stage::Connect);
    }
    carrier.sent = true;
    return SOAP_OK;
}

int postHeader(struct soap* soap, const char* key, const char* value) {
    Carrier* carrier = carrierOf(soap);
    if (!carrier) return soap->error = SOAP_EOF;  // the plug-in is gone
    if (!carrier->carrying) return carrier->postHeader(soap, key, value);
    if (!key) return sendRequest(soap, *carrier);
    if (!value) return SOAP_OK;  // the request line: WinHTTP's, from Open
    if (_stricmp(key, "Content-Length") == 0) {
        char* end = nullptr;
        const long long length = std::strtoll(value, &end, 10);
        carrier->length = end && *end == '\0' && length >= 0 ? length : -1;
        return SOAP_OK;
    }
    if (_stricmp(key, "Host") == 0 || _stricmp(key, "Connection") == 0 ||
        _stricmp(key, "User-Agent") == 0)
        return SOAP_OK;
    carrier->headers += wide(key) + L": " + wide(value) + L"\r\n";
    return SOAP_OK;
}

int send(struct soap* soap, const char* s, std::size_t n) {
    Carrier* carrier = carrierOf(soap);
    if (!carrier) return soap->error = SOAP_EOF;  // the plug-in is gone
    if (!carrier->carrying) return carrier->send(soap, s, n);
    HINTERNET request = carrier->request.load();
    if (!request || !carrier->sent)
        return fail(soap, *carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Transfer);
    setTimeout(request, WINHTTP_OPTION_SEND_TIMEOUT, soap->send_timeout);
    while (n > 0) {
        DWORD written = 0;
        const DWORD piece = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
        if (!WinHttpWriteData(request, s, piece, &written) || written == 0)
            return fail(soap, *carrier, GetLastError(), Stage::Transfer);
        s += written;
        n -= written;
    }
    return SOAP_OK;
}

// The answer's head as WinHTTP read it, for the runtime to parse: the
// status line and the header lines, less Transfer-Encoding.
bool readHead(HINTERNET request, std::string& head) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    raw.resize(size / sizeof(wchar_t));
    head.clear();
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find(L"\r\n", at);
        if (end == std::wstring::npos) end = raw.size();
        const std::wstring line = raw.substr(at, end - at);
        at = end + 2;
        if (line.empty()) continue;
        if (_wcsnicmp(line.c_str(), L"Transfer-Encoding:", 18) == 0) continue;
        // WinHTTP widened the header's bytes one by one.
        for (const wchar_t c : line) head += static_cast<char>(c <= 0xFF ? c : '?');
        head += "\r\n";
    }
    head += "\r\n";
    return true;
}

std::size_t recv(struct soap* soap, char* s, std::size_t n) {
    Carrier* carrier = carrierOf(soap);
    if (!carrier) return 0;  // the plug-in is gone
    if (!carrier->carrying) return carrier->recv(soap, s, n);
    HINTERNET request = carrier->request.load();
    if (!request || !carrier->sent) {
        fail(soap, *carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Transfer);
        return 0;
    }
    setTimeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, soap->recv_timeout);
    setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, soap->recv_timeout);
    if (!carrier->answered) {
        if (!WinHttpReceiveResponse(request, nullptr) || !readHead(request, carrier->head)) {
            fail(soap, *carrier, GetLastError(), Stage::Transfer);
            return 0;
        }
        carrier->answered = true;
        carrier->headAt = 0;
    }
    if (carrier->headAt < carrier->head.size()) {
        const std::size_t piece = std::min(n, carrier->head.size() - carrier->headAt);
        std::memcpy(s, carrier->head.data() + carrier->headAt, piece);
        carrier->headAt += piece;
        return piece;
    }
    DWORD read = 0;
    const DWORD piece = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
    if (!WinHttpReadData(request, s, piece, &read)) {
        fail(soap, *carrier, GetLastError(), Stage::Transfer);
        return 0;
    }
    return read;  // 0: the answer is complete
}

int shutdownSocket(struct soap* soap, SOAP_SOCKET socket, int how) {
    Carrier* carrier = carrierOf(soap);
    if (!carrier || (carrier->carrying && socket == kCarriedSocket)) return SOAP_OK;
    return carrier->shutdown(soap, socket, how);
}

int closeSocket(struct soap* soap, SOAP_SOCKET socket) {
    Carrier* carrier = carrierOf(soap);
    if (!carrier) return SOAP_OK;
    if (carrier->carrying && socket == kCarriedSocket) {
        closeCarried(*carrier);
        return SOAP_OK;
    }
    return carrier->closeSocket(soap, socket);
}

void deletePlugin(struct soap*, struct soap_plugin* plugin) {
    auto* carrier = static_cast<Carrier*>(plugin->data);
    closeCarried(*carrier);
    delete carrier;
}

int createPlugin(struct soap* soap, struct soap_plugin* plugin, void*) {
    auto* carrier = new (std::nothrow) Carrier;
    if (!carrier) return SOAP_EOM;
    carrier->send = soap->fsend;
    carrier->recv = soap->frecv;
    carrier->postHeader = soap->fposthdr;
    carrier->shutdown = soap->fshutdownsocket;
    carrier->closeSocket = soap->fclosesocket;
    carrier->runtimeClose = soap->fclose;
    soap->fsend = &send;
    soap->frecv = &recv;
    soap->fposthdr = &postHeader;
    soap->fshutdownsocket = &shutdownSocket;
    soap->fclosesocket = &closeSocket;
    plugin->id = kPluginId;
    plugin->data = carrier;
    plugin->fcopy = nullptr;  // a copied context carries nothing of ours
    plugin->fdelete = &deletePlugin;
    return SOAP_OK;
}

}  // namespace

namespace kovra::tls {

void Attach(struct soap* soap) {
    if (!carrierOf(soap)) soap_register_plugin(soap, &createPlugin);
}

bool Carried(const struct soap* soap) { return carrying(soap); }

bool Active(const struct soap* soap) { return carrying(soap); }

int Prepare(struct soap* soap) {
    DWORD error = ERROR_SUCCESS;
    if (!winhttp::Session(error))
        return soap_set_sender_error(
            soap, "cannot set up TLS",
            soap_strdup(soap, ("WinHttpOpen failed, error " + std::to_string(error)).c_str()),
            SOAP_SSL_ERROR);
    if (!carrierOf(soap))
        return soap_set_sender_error(soap, "cannot set up TLS", "no WinHTTP carrier on the context",
                                     SOAP_SSL_ERROR);
    return SOAP_OK;
}

SOAP_SOCKET Open(struct soap* soap, const char*, const char* host, int port, OpenFunction,
                 CloseFunction closeHook, CallAbort* abort, std::string& checkedPeer) {
    checkedPeer.clear();
    Carrier* carrier = carrierOf(soap);
    DWORD error = ERROR_SUCCESS;
    HINTERNET session = winhttp::Session(error);
    if (!carrier || !session || !host || !*host || port <= 0 || port > 65535) {
        soap_set_sender_error(soap, "cannot set up TLS", host ? host : "", SOAP_SSL_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    if (soap->fclose != closeHook) {
        carrier->runtimeClose = soap->fclose;
        soap->fclose = closeHook;
    }
    closeCarried(*carrier);

    const std::wstring wideHost = wide(host);
    const char* path = soap->path;
    const std::wstring widePath = L"/" + wide(path && *path == '/' ? path + 1 : path);
    carrier->connection = WinHttpConnect(session, wideHost.c_str(),
                                         static_cast<INTERNET_PORT>(port), 0);
    HINTERNET request =
        carrier->connection
            ? WinHttpOpenRequest(carrier->connection, L"POST", widePath.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                     WINHTTP_FLAG_ESCAPE_DISABLE_QUERY)
            : nullptr;
    if (!request) {
        const DWORD failed = GetLastError();
        closeCarried(*carrier);
        fail(soap, *carrier, failed, Stage::Connect);
        return SOAP_INVALID_SOCKET;
    }
    carrier->request.store(request);
    carrier->carrying = true;
    carrier->host = wideHost;
    carrier->port = port;

    // As the runtime does: no redirect followed, no cookies, no
    // authentication, one connection per call; TLS 1.2 at least.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD disabled =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
        WinHttpSetOption(request, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(carrier);
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(
        request, &statusCallback,
        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
    if (soap->proxy_host && *soap->proxy_host) {
        // A proxy the context names (as tests do) wins over the system's.
        std::wstring named = wide(soap->proxy_host) + L":" + std::to_wstring(soap->proxy_port);
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.data(), nullptr};
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    } else {
        winhttp::ApplyProxy(session, request,
                            L"https://" + wideHost + L":" + std::to_wstring(port) + widePath);
    }

    // From here the call's abort closes the request.
    if (abort) {
        if (!abort->attach(&cutRequest, carrier)) {
            closeCarried(*carrier);
            soap->errnum = 0;
            soap->error = SOAP_EOF;
            return SOAP_INVALID_SOCKET;
        }
        carrier->abort = abort;
    }
    checkedPeer = std::string(host) + ":" + std::to_string(port);
    return kCarriedSocket;
}

int Close(struct soap* soap, const std::string&) {
    Carrier* carrier = carrierOf(soap);
    if (carrier && carrier->carrying) {
        closeCarried(*carrier);
        soap->socket = SOAP_INVALID_SOCKET;
        return SOAP_OK;
    }
    return carrier && carrier->runtimeClose ? carrier->runtimeClose(soap) : SOAP_OK;
}

}  // namespace kovra::tls

namespace kovra {

// WinHTTP reports a server that answers the handshake with plain HTTP as a
// failed secure channel, which other causes share: it is not told apart.
bool PeerSpeaksNoTls(std::string_view) { return false; }

}  // namespace kovra
