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
// Each step runs on the calling thread as a blocking call (WinHttpExchange.h:
// the request is asynchronous underneath, and waited for), bounded by
// WinHTTP's time-outs, set before each step from the proxy's bounds
// (connect, send, receive, all cut to the call's deadline). The call's
// abort ends the wait at once and closes the request handle from the
// aborting thread (WinHttpCloseHandle); the calling thread returns, and
// nothing of the call is left waiting.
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
#include "WinHttpExchange.h"
#include "WinHttpFailure.h"
#include "WinHttpSession.h"

namespace {

using kovra::winhttp::Exchange;
using kovra::winhttp::Stage;

constexpr char kPluginId[] = "kovra-winhttp";

// Stands for the socket of a carried connection: the runtime only checks
// that it is valid. Winsock's sockets are handles, multiples of 4.
const SOAP_SOCKET kCarriedSocket = static_cast<SOAP_SOCKET>(1);

// A failed channel this close to the end of its wait is taken for a wait
// that ran out (milliseconds).
constexpr ULONGLONG kTimedOutMargin = 100;
// How much longer than WinHTTP's own time-out a step is waited for, so that
// WinHTTP's own report comes first (milliseconds).
constexpr DWORD kWaitMargin = 1000;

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
    Exchange* exchange = nullptr;       // the request; cut by the abort
    kovra::CallAbort* abort = nullptr;  // attached while carrying
    std::wstring headers;               // for WinHttpSendRequest
    long long length = -1;              // the body's, from Content-Length
    bool sent = false;                  // WinHttpSendRequest succeeded
    bool answered = false;              // WinHttpReceiveResponse succeeded
    std::string head;                   // the answer's head, still to hand over
    std::size_t headAt = 0;
    DWORD probedFlags = 0;  // what CertificateProbe found
};

Carrier* carrierOf(const struct soap* soap) {
    return static_cast<Carrier*>(soap_lookup_plugin(const_cast<struct soap*>(soap), kPluginId));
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

// The step's wait for WinHTTP's time-out of ms (0: none).
DWORD waitFor(int ms) { return ms <= 0 ? INFINITE : static_cast<DWORD>(ms) + kWaitMargin; }

// The call's abort (another thread): the wait in progress ends, and the
// request is closed.
void cutRequest(void* context) {
    auto* carrier = static_cast<Carrier*>(context);
    if (carrier->exchange) carrier->exchange->Cut();
}

void closeCarried(Carrier& carrier) {
    if (carrier.abort) carrier.abort->detach();  // no cut from here on
    carrier.abort = nullptr;
    if (carrier.exchange) carrier.exchange->Close();
    carrier.exchange = nullptr;
    if (carrier.connection) WinHttpCloseHandle(carrier.connection);
    carrier.connection = nullptr;
    carrier.carrying = false;
    carrier.host.clear();
    carrier.port = 0;
    carrier.headers.clear();
    carrier.length = -1;
    carrier.sent = carrier.answered = false;
    carrier.head.clear();
    carrier.headAt = 0;
    carrier.probedFlags = 0;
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

DWORD secureFlags(const Carrier& carrier) {
    return (carrier.exchange ? carrier.exchange->SecureFlags() : 0) | carrier.probedFlags;
}

int fail(struct soap* soap, Carrier& carrier, DWORD error, Stage stage) {
    bool notYetValid = false;
    if (stage != Stage::Transfer && carrier.exchange)
        notYetValid = certificateNotYetValid(carrier.exchange->request());
    return kovra::winhttp::Fail(soap, error, stage, secureFlags(carrier), notYetValid);
}

// The end of the header: the request goes out, connection and handshake
// first, within the bounds the proxy set for them.
int sendRequest(struct soap* soap, Carrier& carrier) {
    HINTERNET request = carrier.exchange ? carrier.exchange->request() : nullptr;
    if (!request) return fail(soap, carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Connect);
    if (carrier.length < 0 || carrier.length > 0xFFFFFFFFLL)
        return soap_set_sender_error(soap, "an https:// request needs a Content-Length",
                                     "WinHTTP request", SOAP_HTTP_ERROR);
    const int connect = milliseconds(soap->connect_timeout);
    const int sendMs = milliseconds(soap->send_timeout);
    const int recvMs = milliseconds(soap->recv_timeout);
    const ULONGLONG start = GetTickCount64();
    WinHttpSetTimeouts(request, connect, connect, sendMs, recvMs);
    // Some WinHTTP builds (Wine's) bound the handshake's reads by this one.
    setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, soap->recv_timeout);
    // The connection, then the handshake, each within its bound.
    const DWORD wait =
        connect <= 0 ? INFINITE : waitFor(connect) + static_cast<DWORD>(std::max(sendMs, recvMs));
    const DWORD error =
        carrier.exchange->SendRequest(carrier.headers, static_cast<DWORD>(carrier.length), wait);
    if (error != ERROR_SUCCESS) {
        const bool connected = carrier.exchange->Connected();
        // A refused certificate that WinHTTP did not word: asked again, to
        // tell the user why, within what is left of the connect bound.
        if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
            (error == ERROR_WINHTTP_SECURE_FAILURE && !secureFlags(carrier))) {
            const ULONGLONG spent = GetTickCount64() - start;
            const ULONGLONG bound = connect > 0 ? static_cast<ULONGLONG>(connect) : 10000;
            // A handshake that ran out of time is reported by some builds
            // (Wine's) as a failed channel as well.
            if (error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && spent + kTimedOutMargin >= bound)
                return kovra::winhttp::Fail(soap, ERROR_WINHTTP_TIMEOUT, Stage::Handshake, 0,
                                            false);
            if (spent < bound) {
                const kovra::winhttp::ProbeResult probe = kovra::winhttp::ProbeCertificate(
                    carrier.host.c_str(), carrier.port, static_cast<DWORD>(bound - spent));
                carrier.probedFlags |= probe.flags;
                if (carrier.probedFlags)
                    return kovra::winhttp::Fail(soap, error, Stage::Handshake, secureFlags(carrier),
                                                probe.notYetValid);
                if (probe.plain)
                    return soap_set_sender_error(soap, kovra::winhttp::kNoTlsRecord,
                                                 "SSL/TLS handshake failed", SOAP_SSL_ERROR);
            }
        }
        return fail(soap, carrier, error, connected ? Stage::Handshake : Stage::Connect);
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
    HINTERNET request = carrier->exchange ? carrier->exchange->request() : nullptr;
    if (!request || !carrier->sent)
        return fail(soap, *carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Transfer);
    setTimeout(request, WINHTTP_OPTION_SEND_TIMEOUT, soap->send_timeout);
    const DWORD wait = waitFor(milliseconds(soap->send_timeout));
    while (n > 0) {
        DWORD written = 0;
        const DWORD piece = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
        const DWORD error = carrier->exchange->Write(s, piece, wait, written);
        if (error != ERROR_SUCCESS || written == 0)
            return fail(soap, *carrier,
                        error != ERROR_SUCCESS ? error : ERROR_WINHTTP_CONNECTION_ERROR,
                        Stage::Transfer);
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
    HINTERNET request = carrier->exchange ? carrier->exchange->request() : nullptr;
    if (!request || !carrier->sent) {
        fail(soap, *carrier, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Transfer);
        return 0;
    }
    setTimeout(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, soap->recv_timeout);
    setTimeout(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, soap->recv_timeout);
    const DWORD wait = waitFor(milliseconds(soap->recv_timeout));
    if (!carrier->answered) {
        DWORD error = carrier->exchange->ReceiveResponse(wait);
        if (error == ERROR_SUCCESS && !readHead(request, carrier->head)) error = GetLastError();
        if (error != ERROR_SUCCESS) {
            fail(soap, *carrier, error, Stage::Transfer);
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
    if (const DWORD error = carrier->exchange->Read(s, piece, wait, read)) {
        fail(soap, *carrier, error, Stage::Transfer);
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
    carrier->connection =
        WinHttpConnect(session, wideHost.c_str(), static_cast<INTERNET_PORT>(port), 0);
    carrier->exchange = carrier->connection
                            ? Exchange::Open(carrier->connection, widePath,
                                             WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                 WINHTTP_FLAG_ESCAPE_DISABLE_QUERY)
                            : nullptr;
    if (!carrier->exchange) {
        const DWORD failed = GetLastError();
        closeCarried(*carrier);
        fail(soap, *carrier, failed, Stage::Connect);
        return SOAP_INVALID_SOCKET;
    }
    HINTERNET request = carrier->exchange->request();
    carrier->carrying = true;
    carrier->host = wideHost;
    carrier->port = port;

    // As the runtime does: no redirect followed, no cookies, no
    // authentication, one connection per call (TLS 1.2 at least: the
    // session's).
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD disabled =
        WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
    if (soap->proxy_host && *soap->proxy_host) {
        // A proxy the context names (as tests do) wins over the system's.
        std::wstring named = wide(soap->proxy_host) + L":" + std::to_wstring(soap->proxy_port);
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, named.data(), nullptr};
        WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    } else {
        winhttp::ApplyProxy(request,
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
// failed secure channel, which other causes share; the probe after it
// tells it apart, in these words.
bool PeerSpeaksNoTls(std::string_view runtimeText) {
    return runtimeText.find(winhttp::kNoTlsRecord) != std::string_view::npos;
}

}  // namespace kovra
