// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProxyTls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceEndpoint.h"
#include "Socket.h"

namespace {

// The runtime's own connection close, around which closeTls goes.
using Close = int (*)(struct soap*);
std::atomic<Close> g_runtimeClose{nullptr};

// What every https:// endpoint gets: the server's certificate required and
// checked, no authorities of the runtime's own choosing (the store below is
// all), TLS 1.2 at least. There is no way to skip the verification and no
// fallback to plain HTTP.
constexpr unsigned short kTlsFlags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION |
                                     SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_TLSv1_2 | SOAP_TLSv1_3;

int verifyNamedPeer(X509_STORE_CTX* check, void*);

// Sessions kept at most; beyond that the oldest are dropped.
constexpr std::size_t kMaxKeptSessions = 64;

// The process's TLS client: one OpenSSL context for every lookup and thread,
// set up once by the runtime and never changed afterwards (OpenSSL locks
// what it shares between threads by itself), with the authorities that
// https:// endpoints are checked against: the system's trust store and the
// run's extra authority. Parsing the system's bundle costs tens of
// milliseconds, so it is done once. Beside it the last session of each host
// and port, offered again so that a batch pays the full handshake once. A
// new extra authority makes a new context and forgets every session: none
// is taken past the trust it was checked against.
class TlsClient {
public:
    // A reference to the context for the run's authorities, for the caller;
    // null with what failed and why.
    SSL_CTX* context(const char*& what, std::string& why) {
        const std::string extra = kovra::extraCaFile();
        std::lock_guard lock(m_mutex);
        if (!m_context || m_extra != extra) {
            SSL_CTX* context = make(extra, what, why);
            if (!context) return nullptr;
            dropSessions();
            if (m_context) SSL_CTX_free(m_context);
            m_context = context;
            m_extra = extra;
        }
        SSL_CTX_up_ref(m_context);
        return m_context;
    }

    // A reference to the session last kept for peer under context, or null.
    SSL_SESSION* session(const SSL_CTX* context, const std::string& peer) {
        std::lock_guard lock(m_mutex);
        if (context != m_context) return nullptr;
        const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const Kept& kept) { return kept.peer == peer; });
        if (it == m_sessions.end() || SSL_SESSION_up_ref(it->session) != 1) return nullptr;
        return it->session;
    }

    // Keeps session (a reference of its own) as the one to offer peer next.
    void keep(const SSL_CTX* context, const std::string& peer, SSL_SESSION* session) {
        std::lock_guard lock(m_mutex);
        forgetLocked(peer);
        if (context != m_context || !SSL_SESSION_is_resumable(session) ||
            SSL_SESSION_up_ref(session) != 1)
            return;
        if (m_sessions.size() >= kMaxKeptSessions) {
            SSL_SESSION_free(m_sessions.front().session);
            m_sessions.erase(m_sessions.begin());
        }
        m_sessions.push_back({peer, session});
    }

    void forget(const std::string& peer) {
        std::lock_guard lock(m_mutex);
        forgetLocked(peer);
    }

private:
    struct Kept {
        std::string peer;  // host:port as the endpoint names them
        SSL_SESSION* session;
    };

    static SSL_CTX* make(const std::string& extra, const char*& what, std::string& why) {
        static std::once_flag once;
        std::call_once(once, soap_ssl_init);
        what = "cannot set up TLS";
        // The runtime's own set-up of a client context, on a context of its
        // own: every lookup then takes a reference to the result.
        struct soap setup;
        if (soap_ssl_client_context(&setup, kTlsFlags, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) ||
            !setup.ctx) {
            soap_set_fault(&setup);
            const char* detail = ::soap_fault_detail(&setup);
            why = detail ? detail : "";
            ERR_clear_error();
            return nullptr;
        }
        X509_STORE* store = X509_STORE_new();
        if (!store) {
            why = "out of memory";
            return nullptr;
        }
        if (::access(kovra::kSystemTrustStore, R_OK) == 0)
            X509_STORE_load_file(store, kovra::kSystemTrustStore);
        if (!extra.empty() && X509_STORE_load_file(store, extra.c_str()) != 1) {
            X509_STORE_free(store);
            ERR_clear_error();
            what = "cannot read the certificate authority file";
            why = extra;
            return nullptr;
        }
        ERR_clear_error();
        SSL_CTX* context = setup.ctx;
        SSL_CTX_up_ref(context);  // the setup context's own goes with it
        SSL_CTX_set_cert_store(context, store);
        // What the flags above ask for, held whatever the runtime makes of them.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // Sessions are resumed by ticket, kept here by host and port.
        SSL_CTX_clear_options(context, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(context,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_set_cert_verify_callback(context, &verifyNamedPeer, nullptr);
        // A record is read with what follows it in one system call, not its
        // five-byte header and then its body in two. The runtime reads
        // before it waits, so what OpenSSL holds is never waited for.
        SSL_CTX_set_read_ahead(context, 1);
        return context;
    }

    void forgetLocked(const std::string& peer) {
        const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const Kept& kept) { return kept.peer == peer; });
        if (it == m_sessions.end()) return;
        SSL_SESSION_free(it->session);
        m_sessions.erase(it);
    }

    void dropSessions() {
        for (const Kept& kept : m_sessions) SSL_SESSION_free(kept.session);
        m_sessions.clear();
    }

    std::mutex m_mutex;
    SSL_CTX* m_context = nullptr;
    std::string m_extra;
    std::vector<Kept> m_sessions;
};

// Never destroyed: a lookup thread may still be in a call at exit.
TlsClient& tlsClient() {
    static TlsClient* client = new TlsClient;
    return *client;
}

// TLS for an https:// endpoint, set up once per context: a reference to the
// process's client context.
int prepareTls(struct soap* soap) {
    if (soap->ctx) return SOAP_OK;
    const char* what = nullptr;
    std::string why;
    SSL_CTX* context = tlsClient().context(what, why);
    if (!context) return soap_set_sender_error(soap, what, why.c_str(), SOAP_SSL_ERROR);
    soap->ctx = context;  // soap_done gives the reference back
    soap->ssl_flags = kTlsFlags;
    return SOAP_OK;
}

// The name the peer's certificate must carry, checked by OpenSSL with the
// rules of RFC 6125: a DNS entry of the subjectAltName (the CN only when
// there is none), a wildcard only as a whole left-most label, and an
// address literal only against an IP entry.
bool expectPeerName(X509_VERIFY_PARAM* param, const char* host) {
    if (!param || !host || !*host) return false;
    const bool literal = kovra::os::IsAddressLiteral(host);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const bool set = literal ? X509_VERIFY_PARAM_set1_host(param, nullptr, 0) == 1 &&
                                   X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1
                             : X509_VERIFY_PARAM_set1_ip(param, nullptr, 0) == 1 &&
                                   X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
    if (!set) ERR_clear_error();
    return set;
}

// The host whose server this thread is connecting to: the handshake runs in
// the runtime's connect, on the calling thread. The shared context itself
// is never changed per connection.
thread_local const char* t_peerHost = nullptr;

// The shared context's verification: OpenSSL's, with the name of this
// connection's host. Without one nothing verifies.
int verifyNamedPeer(X509_STORE_CTX* check, void*) {
    if (!expectPeerName(X509_STORE_CTX_get0_param(check), t_peerHost)) {
        X509_STORE_CTX_set_error(check, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return X509_verify_cert(check);
}

// A resumed handshake shows no certificate, and OpenSSL takes the session's
// earlier result: the session's chain is checked again here as a full
// handshake checks it, against the context's authorities and this
// connection's host. Returns why it fails, or null.
const char* resumedSessionFails(SSL* ssl, const char* host) {
    X509* peer = SSL_get0_peer_certificate(ssl);
    if (!peer) return "the resumed session has no certificate";
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    if (!check) return "out of memory";
    const char* why = nullptr;
    if (X509_STORE_CTX_init(check, SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)), peer,
                            SSL_get_peer_cert_chain(ssl)) != 1 ||
        X509_STORE_CTX_set_default(check, "ssl_server") != 1 ||
        X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(check), SSL_get0_param(ssl)) != 1 ||
        !expectPeerName(X509_STORE_CTX_get0_param(check), host))
        why = "cannot check the resumed session's certificate";
    else if (X509_verify_cert(check) != 1)
        why = X509_verify_cert_error_string(X509_STORE_CTX_get_error(check));
    X509_STORE_CTX_free(check);
    ERR_clear_error();
    return why;
}

}  // namespace

namespace kovra::tls {

void Attach(struct soap*) {}

// OpenSSL runs over the runtime's socket, which the abort shuts down.
bool Carried(const struct soap*) { return false; }

int Prepare(struct soap* soap) { return prepareTls(soap); }

bool Active(const struct soap* soap) { return soap->ssl != nullptr; }

SOAP_SOCKET Open(struct soap* soap, const char* endpoint, const char* host, int port,
                 OpenFunction open, CloseFunction closeHook, CallAbort*, std::string& checkedPeer) {
    checkedPeer.clear();
    // The runtime's own comparison of names (which takes the CN beside a
    // subjectAltName and lets wildcards match addresses) is left out only
    // once OpenSSL's check is in place for this very host.
    {
        X509_VERIFY_PARAM* trial = X509_VERIFY_PARAM_new();
        const bool named = expectPeerName(trial, host);
        X509_VERIFY_PARAM_free(trial);
        if (!named || !soap->ctx) {
            soap_set_sender_error(soap, "cannot check the server's name", host ? host : "",
                                  SOAP_SSL_ERROR);
            return SOAP_INVALID_SOCKET;
        }
    }
    soap->ssl_flags |= SOAP_SSL_SKIP_HOST_CHECK;
    if (soap->fclose != closeHook) {
        g_runtimeClose.store(soap->fclose);
        soap->fclose = closeHook;
    }

    // The session last kept for this host and port, offered through the
    // runtime, which offers it only to the same host and port.
    const std::string peer = std::string(host) + ":" + std::to_string(port);
    if (soap->session) {
        SSL_SESSION_free(soap->session);
        soap->session = nullptr;
    }
    if (std::strlen(host) < sizeof soap->session_host) {
        soap->session = tlsClient().session(soap->ctx, peer);
        std::strcpy(soap->session_host, host);
        soap->session_port = port;
    }

    t_peerHost = host;
    const SOAP_SOCKET socket = open(soap, endpoint, host, port);
    t_peerHost = nullptr;
    if (!soap_valid_socket(socket)) return socket;
    const char* why = nullptr;
    if (!soap->ssl)
        why = "no TLS connection";
    else if (SSL_session_reused(soap->ssl))
        why = resumedSessionFails(soap->ssl, host);
    if (why) {
        tlsClient().forget(peer);
        soap->socket = socket;
        soap->fclose(soap);
        soap->socket = SOAP_INVALID_SOCKET;
        soap_set_sender_error(soap, "SSL/TLS error", why, SOAP_SSL_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    checkedPeer = peer;
    return socket;
}

// What the runtime (2.8.124) does when it closes a TLS connection: after its
// close_notify it waits up to 5 s for the peer's, past the call's bound when
// the peer is the one that stalled. Ours is sent once, without waiting: the
// request was complete and the answer, if any, has been read. The runtime
// takes the connection's session as it closes; it is kept for the next
// lookup to the same host and port.
int Close(struct soap* soap, const std::string& peer) {
    if (soap->ssl) {
        SSL_shutdown(soap->ssl);
        SSL_set_quiet_shutdown(soap->ssl, 1);
        ERR_clear_error();
    }
    const int result = g_runtimeClose.load()(soap);
    if (!peer.empty() && soap->session) tlsClient().keep(soap->ctx, peer, soap->session);
    return result;
}

}  // namespace kovra::tls
