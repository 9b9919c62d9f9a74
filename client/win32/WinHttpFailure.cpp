// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinHttpFailure.h"

#include <winhttp.h>

#include <string>

namespace kovra::winhttp {
namespace {

// The reason OpenSSL gives for a certificate that does not verify, by
// WinHTTP's finding; the first that applies, in the order OpenSSL checks
// (the chain and its dates, then the name).
struct CertificateReason {
    DWORD flag;   // WINHTTP_CALLBACK_STATUS_FLAG_*
    DWORD error;  // the ERROR_WINHTTP_SECURE_* some WinHTTP builds return instead
    const char* text;
};
constexpr CertificateReason kReasons[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
     "unable to get local issuer certificate"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
     "certificate has expired"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT,
     "certificate signature failure"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED,
     "certificate revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
     "unable to get certificate CRL"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
     "unsupported certificate purpose"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
     "hostname mismatch"},
};

const char* certificateReason(DWORD error, DWORD flags, bool notYetValid) {
    for (const CertificateReason& reason : kReasons) {
        if (!(flags & reason.flag) && error != reason.error) continue;
        if (reason.flag == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID && notYetValid)
            return "certificate is not yet valid";
        return reason.text;
    }
    return nullptr;
}

// The runtime keeps the fault's texts by pointer: they live in the context.
const char* kept(struct soap* soap, const std::string& text) {
    const char* copy = soap_strdup(soap, text.c_str());
    return copy ? copy : "";
}

// WinHTTP's own words for error, from its module's messages.
std::string systemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;
    const DWORD length = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), error, 0,
                                        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string narrow;
    if (length && text) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        narrow.resize(size > 0 ? size : 0);
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size,
                                nullptr, nullptr);
        while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' ||
                                   narrow.back() == ' ' || narrow.back() == '.'))
            narrow.pop_back();
    }
    if (text) LocalFree(text);
    const std::string number = "WinHTTP error " + std::to_string(error);
    return narrow.empty() ? number : narrow + " (" + number + ")";
}

}  // namespace

bool CutOrTimedOut(DWORD error) {
    // Wine's WinHTTP passes a socket's time-out on as Winsock's.
    return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT ||
           error == ERROR_WINHTTP_OPERATION_CANCELLED || error == ERROR_INVALID_HANDLE ||
           error == ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
}

int Fail(struct soap* soap, DWORD error, Stage stage, DWORD secureFlags, bool notYetValid) {
    // The certificate, whenever WinHTTP refused it: before anything was
    // sent. The words are OpenSSL's through the runtime ("certificate verify
    // failed", the reason on a line of its own), less OpenSSL's error code.
    if (const char* reason = certificateReason(error, secureFlags, notYetValid)) {
        const std::string text = std::string("certificate verify failed\n") + reason;
        return soap_set_sender_error(soap, kept(soap, text), "SSL/TLS handshake failed",
                                     SOAP_SSL_ERROR);
    }
    if (stage == Stage::Transfer) {
        // The runtime's own account of a connection that ended or stalled:
        // "End of file or no input", with the system's reason, or none for
        // a cut or a wait that ran out.
        soap->errnum = 0;
        if (!CutOrTimedOut(error))
            soap_set_receiver_error(soap, "End of file or no input", kept(soap, systemText(error)),
                                    SOAP_EOF);
        return soap->error = SOAP_EOF;
    }
    switch (error) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return soap_set_sender_error(
                soap, "Host not found", "get host by name failed in tcp_connect()", SOAP_TCP_ERROR);
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return soap_set_sender_error(soap, "Connection refused",
                                         "connect failed in tcp_connect()", SOAP_TCP_ERROR);
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return soap_set_sender_error(soap, "Timeout",
                                         stage == Stage::Connect
                                             ? "connect failed in tcp_connect()"
                                             : "SSL_connect() failed in tcp_connect()",
                                         SOAP_TCP_ERROR);
        case ERROR_WINHTTP_OPERATION_CANCELLED:
        case ERROR_INVALID_HANDLE:
            soap->errnum = 0;
            return soap->error = SOAP_EOF;
        default:
            break;
    }
    if (stage == Stage::Handshake || error == ERROR_WINHTTP_SECURE_FAILURE ||
        error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        return soap_set_sender_error(soap, kept(soap, systemText(error)),
                                     "SSL/TLS handshake failed", SOAP_SSL_ERROR);
    return soap_set_sender_error(soap, kept(soap, systemText(error)),
                                 "connect failed in tcp_connect()", SOAP_TCP_ERROR);
}

}  // namespace kovra::winhttp
