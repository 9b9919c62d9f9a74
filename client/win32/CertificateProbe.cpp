// SPDX-License-Identifier: GPL-3.0-or-later
#include "CertificateProbe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <string>

namespace kovra::winhttp {
namespace {

// Handshake messages are small; a server that sends more is not read on.
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;
// Each round is one InitializeSecurityContextW call, so a server that keeps asking for more
// handshake data cannot hold the loop in serverCertificate for longer than this many rounds.
constexpr int kMaxRounds = 16;

// Deadline fixes one end point on the 64-bit tick count, and connecting, sending and receiving all
// draw on it, so the whole probe stays within one budget. left() returns 0 once the end has passed
// and never wraps. For example, Deadline(5000) made at tick 1000 ends at 6000, and at tick 5500
// left() gives 500.
class Deadline {
public:
    explicit Deadline(DWORD ms) : m_end(GetTickCount64() + ms) {}
    DWORD left() const {
        const ULONGLONG now = GetTickCount64();
        return now >= m_end ? 0 : static_cast<DWORD>(m_end - now);
    }

private:
    ULONGLONG m_end;
};

// Owns at most one socket and closes it on scope exit. Ownership moves by copying s and then
// setting the source to INVALID_SOCKET, as connectTo does with its attempt.
struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

// A TCP connection to host:port within the deadline.
bool connectTo(Socket& socket, const wchar_t* host, int port, const Deadline& deadline) {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* found = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (GetAddrInfoW(host, service.c_str(), &hints, &found) != 0 || !found) return false;
    bool connected = false;
    // Addresses are tried in the order they were resolved, and only while time is left. A failed
    // attempt's destructor closes its socket before the next address is tried.
    for (ADDRINFOW* a = found; a && !connected && deadline.left() > 0; a = a->ai_next) {
        Socket attempt;
        attempt.s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (attempt.s == INVALID_SOCKET) continue;
        // The socket is made non-blocking so the connect can be waited for with a select bounded
        // by the deadline. It is switched back to blocking after connecting, because sendAll and
        // receiveMore bound blocking calls with socket time-outs instead.
        u_long nonBlocking = 1;
        ioctlsocket(attempt.s, FIONBIO, &nonBlocking);
        if (::connect(attempt.s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 &&
            WSAGetLastError() != WSAEWOULDBLOCK)
            continue;
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(attempt.s, &writable);
        FD_SET(attempt.s, &failed);
        const DWORD ms = deadline.left();
        // The remaining milliseconds are split for select; for example, 2500 ms gives 2 s and
        // 500000 µs.
        timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
        // The attempt counts only when select reports exactly this socket, and reports it
        // writable. A refused connect shows up in the failed set and moves on to the next address.
        if (select(0, nullptr, &writable, &failed, &wait) != 1 || !FD_ISSET(attempt.s, &writable))
            continue;
        nonBlocking = 0;
        ioctlsocket(attempt.s, FIONBIO, &nonBlocking);
        socket.s = attempt.s;
        attempt.s = INVALID_SOCKET;
        connected = true;
    }
    FreeAddrInfoW(found);
    return connected;
}

// Before each send, the send time-out is set to the time left, so a stalled peer cannot hold a
// send past the deadline. A send that returns 0 or an error ends the whole write.
bool sendAll(SOCKET s, const char* bytes, std::size_t n, const Deadline& deadline) {
    while (n > 0) {
        const DWORD ms = deadline.left();
        if (ms == 0) return false;
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
        const int sent = ::send(s, bytes, static_cast<int>(n), 0);
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Makes one recv of up to 4096 bytes and appends what came. It returns false when the time is
// spent, when kMaxHandshakeBytes are already held, or when the peer closed or failed; the
// handshake loop treats false as the end of the handshake.
bool receiveMore(SOCKET s, std::string& in, const Deadline& deadline) {
    const DWORD ms = deadline.left();
    if (ms == 0 || in.size() >= kMaxHandshakeBytes) return false;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    char buffer[4096];
    const int got = ::recv(s, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    in.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// The server's certificate from a handshake of Schannel's, which is told
// to leave its check to the caller; null when none came.
// A TLS record begins with its type: a handshake (22) or an alert (21).
bool isTlsRecord(const std::string& in) { return in.empty() || in[0] == 22 || in[0] == 21; }

PCCERT_CONTEXT serverCertificate(SOCKET s, const wchar_t* host, const Deadline& deadline,
                                 bool& plain) {
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // With manual validation, Schannel finishes the handshake even for a certificate it would
    // refuse, which leaves that certificate available to be judged here. No client credentials are
    // offered.
    settings.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    CredHandle credentials;
    TimeStamp expiry;
    if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials,
                                  &expiry) != SEC_E_OK)
        return nullptr;
    const ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                         ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    CtxtHandle context;
    bool haveContext = false;
    std::string in;
    PCCERT_CONTEXT certificate = nullptr;
    // The first round has no input and names the host. Later rounds pass the context back together
    // with every unconsumed byte received so far.
    for (int round = 0; round < kMaxRounds; ++round) {
        SecBuffer input[2] = {
            {static_cast<ULONG>(in.size()), SECBUFFER_TOKEN, in.data()},
            {0, SECBUFFER_EMPTY, nullptr},
        };
        SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
        SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
        ULONG got = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials, haveContext ? &context : nullptr,
            haveContext ? nullptr : const_cast<wchar_t*>(host), wanted, 0, 0,
            haveContext ? &inputs : nullptr, 0, &context, &outputs, &got, nullptr);
        // Once Schannel has made a context, it must be passed back in later rounds and deleted at
        // the end, whatever the later rounds return.
        haveContext = haveContext || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK ||
                      status == SEC_E_INCOMPLETE_MESSAGE;
        bool sent = true;
        // Any token is sent, and its buffer freed, before the status is looked at, so a last
        // message such as an alert still goes out.
        if (output.pvBuffer) {
            if (output.cbBuffer)
                sent = sendAll(s, static_cast<const char*>(output.pvBuffer), output.cbBuffer,
                               deadline);
            FreeContextBuffer(output.pvBuffer);
        }
        if (!sent) break;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            if (!receiveMore(s, in, deadline)) break;
            // A reply whose first byte is not 22 or 21 is not TLS. For example, "HTTP/1.1 400"
            // begins with 'H' (72), so plain is set and the loop stops.
            if (!isTlsRecord(in)) {
                plain = true;
                break;
            }
            continue;
        }
        if (status == SEC_I_CONTINUE_NEEDED) {
            // Schannel left cbBuffer bytes at the end of in unconsumed, and only those are kept.
            // For example, with 300 bytes held and 40 extra, the first 260 are erased.
            if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer <= in.size())
                in.erase(0, in.size() - input[1].cbBuffer);
            else
                in.clear();
            // Reading happens only when nothing is left over; leftover bytes are fed to the next
            // round first.
            if (in.empty() && !receiveMore(s, in, deadline)) break;
            if (!isTlsRecord(in)) {
                plain = true;
                break;
            }
            continue;
        }
        break;  // done, or failed: whatever certificate came is looked at
    }
    // The certificate is asked for even after a failed handshake, since it may already have
    // arrived; certificate stays null when it has not.
    if (haveContext) {
        QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
        DeleteSecurityContext(&context);
    }
    FreeCredentialsHandle(&credentials);
    return certificate;
}

// WinHTTP's findings for certificate, by the chain engine and the SSL
// policy, each on its own.
DWORD judge(PCCERT_CONTEXT certificate, const wchar_t* host, bool& notYetValid) {
    // The chain is built for server authentication, so a certificate without that usage raises
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE.
    LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // When no chain can be built, 0 is returned, and the probe then gives no reason.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &para, 0,
                                 nullptr, &chain))
        return 0;
    DWORD flags = 0;
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    // Each trust error bit is mapped to its WinHTTP flag on its own, so several flags can be set
    // together.
    if (trust & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    if (trust & CERT_TRUST_IS_NOT_TIME_VALID) {
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        notYetValid = CompareFileTime(&now, &certificate->pCertInfo->NotBefore) < 0;
    }
    if (trust & CERT_TRUST_IS_REVOKED) flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    if (trust & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    if (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
    // The name alone: what the chain gave is counted above already.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    constexpr DWORD kIgnoreRevocation = 0x80;  // SECURITY_FLAG_IGNORE_REVOCATION (WinINet's)
    // The unknown-authority, date, usage and revocation checks are ignored so that the policy can
    // add only a name mismatch, since the chain's own findings are already in flags.
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE | kIgnoreRevocation;
    ssl.pwszServerName = const_cast<wchar_t*>(host);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &result) &&
        static_cast<HRESULT>(result.dwError) == CERT_E_CN_NO_MATCH)
        flags |= WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    CertFreeCertificateChain(chain);
    return flags;
}

}  // namespace

// An empty host or a zero time-out returns the default result without connecting. plain can be set
// even when no certificate came back.
ProbeResult ProbeCertificate(const wchar_t* host, int port, DWORD timeoutMs) {
    ProbeResult result;
    if (!host || !*host || timeoutMs == 0) return result;
    const Deadline deadline(timeoutMs);
    Socket socket;
    if (!connectTo(socket, host, port, deadline)) return result;
    PCCERT_CONTEXT certificate = serverCertificate(socket.s, host, deadline, result.plain);
    if (!certificate) return result;
    result.flags = judge(certificate, host, result.notYetValid);
    CertFreeCertificateContext(certificate);
    return result;
}

}  // namespace kovra::winhttp
