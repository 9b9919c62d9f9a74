// SPDX-License-Identifier: GPL-3.0-or-later
#include "infoSoapProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ServiceEndpoint.h"

namespace {

// The proxy's own copy of the namespace table; the same rows as the global
// one that soapcpp2 generates from info.h.
const Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope",
     "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",
     "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", kovra::kServiceNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Large writes go out in pieces, so that the time left is checked between
// them even when the peer reads slowly.
constexpr std::size_t kSendPiece = 16 * 1024;

// The runtime's time-out convention: positive seconds, negative microseconds.
std::chrono::microseconds toDuration(int timeout) {
    if (timeout > 0) return std::chrono::seconds(timeout);
    return std::chrono::microseconds(-static_cast<long long>(timeout));
}

// A string member: no element when null; an empty string as a start tag
// directly followed by its end tag, the request's fixed form (the generated
// serializer would write the self-closing form).
int writeString(struct soap* soap, const char* tag, const std::string* s) {
    if (!s) return SOAP_OK;
    return soap_element_begin_out(soap, tag, 0, "") || soap_string_out(soap, s->c_str(), 0) ||
                   soap_element_end_out(soap, tag)
               ? soap->error
               : SOAP_OK;
}

// The request as "ns1:Query": str, key, ver when set, t always.
int writeRequest(struct soap* soap, const _ns1__Query* request) {
    if (!request) return SOAP_OK;
    return soap_element_begin_out(soap, "ns1:Query", 0, "") ||
                   writeString(soap, "ns1:str", request->str) ||
                   writeString(soap, "ns1:key", request->key) ||
                   writeString(soap, "ns1:ver", request->ver) ||
                   soap_out_int(soap, "ns1:t", -1, &request->t, "") ||
                   soap_element_end_out(soap, "ns1:Query")
               ? soap->error
               : SOAP_OK;
}

int writeMessage(struct soap* soap, const QueryCall& call) {
    return soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
                   soap_put_QueryCall(soap, &call) || soap_body_end_out(soap) ||
                   soap_envelope_end_out(soap)
               ? soap->error
               : SOAP_OK;
}

int writeMessage(struct soap* soap, const QueryDevCall& call) {
    return soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
                   soap_put_QueryDevCall(soap, &call) || soap_body_end_out(soap) ||
                   soap_envelope_end_out(soap)
               ? soap->error
               : SOAP_OK;
}

// The runtime's own header writer, around which postHeader goes.
using PostHeader = int (*)(struct soap*, const char*, const char*);
std::atomic<PostHeader> g_runtimePostHeader{nullptr};

// The TLS build of the runtime also has zlib and offers it with an
// "Accept-Encoding" line; answers are never compressed (a compressed one is
// refused), so the request keeps the header lines of a runtime without zlib.
int postHeader(struct soap* soap, const char* key, const char* value) {
    if (key && strcasecmp(key, "Accept-Encoding") == 0) return SOAP_OK;
    return g_runtimePostHeader.load()(soap, key, value);
}

// Whether the runtime may speak TLS for this endpoint: it begins with
// "https:", or one of the alternatives after a blank does.
bool isHttps(const char* endpoint) {
    for (const char* p = endpoint; p && *p; p = std::strchr(p, ' ')) {
        while (*p == ' ') ++p;
        if (strncasecmp(p, "https:", 6) == 0) return true;
    }
    return false;
}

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
    in6_addr address;
    const bool literal =
        ::inet_pton(AF_INET, host, &address) == 1 || ::inet_pton(AF_INET6, host, &address) == 1;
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

// Forks of this process begun (counted before each) and ended (counted
// after, in the parent): a socket opened before a fork is held by the
// child as well (the picture reader forks without exec). Null when the
// counts could not be set up; then every socket counts as shared.
struct ForkCount {
    std::atomic<unsigned> begun{0};
    std::atomic<unsigned> ended{0};
};

ForkCount* forkCount() {
    static ForkCount count;
    static const bool counted =
        ::pthread_atfork([] { ++count.begun; }, [] { ++count.ended; }, nullptr) == 0;
    return counted ? &count : nullptr;
}

// A plain HTTP connection, made here rather than by the runtime (2.8.124),
// which bounds connecting by switching the socket to non-blocking, waiting
// in select, asking for the result and switching back: six system calls.
// On Linux a send time-out bounds a blocking connect in the same way, in
// one; a connect that runs out of it fails with EINPROGRESS. The failures
// carry the runtime's own texts. The socket keeps the time-out as a bound
// on each blocking send, which the proxy's sends stay within anyway.
SOAP_SOCKET connectPlain(struct soap* soap, const char* host, int port) {
    soap->errnum = 0;
    soap->errmode = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char service[16];
    std::snprintf(service, sizeof service, "%d", port);
    if (const int err = ::getaddrinfo(host, service, &hints, &found); err != 0 || !found) {
        soap->errmode = 2;
        soap_set_sender_error(soap, ::gai_strerror(err), "getaddrinfo failed in tcp_connect()",
                              SOAP_TCP_ERROR);
        return SOAP_INVALID_SOCKET;
    }
    const int bound = soap->connect_timeout;
    const auto deadline = std::chrono::steady_clock::now() + toDuration(bound);
    SOAP_SOCKET fd = SOAP_INVALID_SOCKET;
    int err = 0;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        fd = ::socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            err = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        long long left = 0;
        if (bound != 0) {
            left = std::chrono::duration_cast<std::chrono::microseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
            const timeval wait{static_cast<time_t>(std::max(left, 1LL) / 1000000),
                               static_cast<suseconds_t>(std::max(left, 1LL) % 1000000)};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        }
        int result = ::connect(fd, at->ai_addr, at->ai_addrlen);
        err = result == 0 ? 0 : errno;
        if (err == EINTR) {
            // Connecting goes on without us: wait for its end within the bound.
            pollfd pending{fd, POLLOUT, 0};
            const int waited =
                ::poll(&pending, 1, bound == 0 ? -1 : static_cast<int>(std::max(left, 1LL) / 1000));
            socklen_t length = sizeof err;
            if (waited <= 0)
                err = EINPROGRESS;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                err = errno;
        }
        if (err == 0) break;
        soap->fclosesocket(soap, fd);
        fd = SOAP_INVALID_SOCKET;
        if (err == EINPROGRESS || err == EAGAIN) break;  // the bound is spent
    }
    ::freeaddrinfo(found);
    if (soap_valid_socket(fd)) return fd;
    if (err == EINPROGRESS || err == EAGAIN) {
        soap_set_sender_error(soap, "Timeout", "connect failed in tcp_connect()", SOAP_TCP_ERROR);
    } else {
        soap->errnum = err;
        soap_set_sender_error(soap, std::strerror(err), "connect failed in tcp_connect()",
                              SOAP_TCP_ERROR);
    }
    return SOAP_INVALID_SOCKET;
}

// For the length of a TLS call. OpenSSL writes to the socket itself,
// without MSG_NOSIGNAL, so a peer that hangs up would raise SIGPIPE and end
// the process: the signal is held for this thread and one raised meanwhile
// discarded. The connection is closed before the signal is let through again
// (the runtime leaves it open after some failures, and closing it writes
// TLS's close_notify).
class TlsCallScope {
public:
    explicit TlsCallScope(struct soap* soap) : m_soap(soap) {
        sigset_t pending;
        ::sigpending(&pending);
        m_wasPending = ::sigismember(&pending, SIGPIPE) == 1;
        const sigset_t pipe = pipeSet();
        ::pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
    }
    ~TlsCallScope() {
        if (soap_valid_socket(m_soap->socket)) soap_closesock(m_soap);
        sigset_t pending;
        ::sigpending(&pending);
        if (!m_wasPending && ::sigismember(&pending, SIGPIPE) == 1) {
            const sigset_t pipe = pipeSet();
            const timespec now{0, 0};
            ::sigtimedwait(&pipe, nullptr, &now);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    TlsCallScope(const TlsCallScope&) = delete;
    TlsCallScope& operator=(const TlsCallScope&) = delete;

private:
    static sigset_t pipeSet() {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, SIGPIPE);
        return set;
    }
    struct soap* m_soap;
    sigset_t m_previous;
    bool m_wasPending = false;
};

}  // namespace

int soap_put_QueryCall(struct soap* soap, const QueryCall* call) {
    return writeRequest(soap, call->ns1__Query);
}

int soap_put_QueryDevCall(struct soap* soap, const QueryDevCall* call) {
    return writeRequest(soap, call->ns1__Query);
}

// The context is made with the C++ runtime's own constructor (soap_init,
// both modes 0), as soap_new does, but initialised once: soap_new in this
// runtime constructs and then initialises a second time.
infoSoapProxy::infoSoapProxy(soap_mode iomode)
    : soap(new (std::nothrow) struct soap), soap_own(true), soap_endpoint(nullptr) {
    if (soap) infoSoapProxy::infoSoapProxy_init(iomode, iomode);
}

infoSoapProxy::~infoSoapProxy() {
    if (soap_own && soap) {
        // What the caller did not release yet; after its destroy() there is
        // nothing, and a second pass would only clear the tables again.
        if (soap->clist || soap->alist) infoSoapProxy::destroy();
        delete soap;  // its destructor runs soap_done
    }
}

void infoSoapProxy::infoSoapProxy_init(soap_mode imode, soap_mode omode) {
    soap_endpoint = nullptr;
    m_used = false;
    if (!soap) return;
    soap_imode(soap, imode);
    soap_omode(soap, omode);
    soap_set_namespaces(soap, kNamespaces);

    // A server that accepts and never answers, or trickles bytes, must not
    // hold the caller: connect is bounded, and the whole call (connect,
    // send, answer) ends within transfer_timeout, enforced by the send and
    // receive callbacks below.
    soap->connect_timeout = kovra::kConnectTimeoutSeconds;
    soap->transfer_timeout = kovra::kLookupTimeoutSeconds;
    soap->send_timeout = 0;
    soap->recv_timeout = 0;
    // A peer that resets the connection must give an error, not SIGPIPE.
    soap->socket_flags = MSG_NOSIGNAL;
    // The system's own socket buffers, which grow as needed, rather than
    // the runtime's fixed 64 KiB (two system calls per connection, and a
    // limit on what the system would give a slow, far peer).
    soap->sndbuf = 0;
    soap->rcvbuf = 0;
    // An answer is a few KB: cap what is read, and with it the parsing time
    // that hostile XML can cost, and keep the parser's limits near the shape
    // of an answer.
    soap->recv_maxlength = kovra::kMaxAnswerBytes;
    soap->maxlevel = kovra::kMaxAnswerDepth;
    soap->maxlength = kovra::kMaxAnswerString;
    soap->maxoccurs = kovra::kMaxAnswerOccurs;

    // The bounded callbacks go around whatever transport the context has
    // (the runtime's sockets, or a test's), once.
    soap->user = this;
    if (soap->fsend != &infoSoapProxy::sendBounded) m_send = soap->fsend;
    if (soap->frecv != &infoSoapProxy::recvBounded) m_recv = soap->frecv;
    soap->fsend = &infoSoapProxy::sendBounded;
    soap->frecv = &infoSoapProxy::recvBounded;
    if (soap->fparsehdr != &infoSoapProxy::parseHeaderBounded) m_parseHeader = soap->fparsehdr;
    soap->fparsehdr = &infoSoapProxy::parseHeaderBounded;
    if (soap->fposthdr != &postHeader) {
        g_runtimePostHeader.store(soap->fposthdr);
        soap->fposthdr = &postHeader;
    }
    if (soap->fpreparerecv != &infoSoapProxy::scanReceived) m_prepareRecv = soap->fpreparerecv;
    soap->fpreparerecv = &infoSoapProxy::scanReceived;
    if (soap->fopen != &infoSoapProxy::openChecked) m_open = soap->fopen;
    soap->fopen = &infoSoapProxy::openChecked;
    if (soap->fclosesocket != &infoSoapProxy::closeSocketAbortable)
        m_closeSocket = soap->fclosesocket;
    soap->fclosesocket = &infoSoapProxy::closeSocketAbortable;
    if (soap->fshutdownsocket != &infoSoapProxy::shutdownShared) m_shutdown = soap->fshutdownsocket;
    soap->fshutdownsocket = &infoSoapProxy::shutdownShared;
}

void infoSoapProxy::destroy() {
    if (!soap) return;
    soap_destroy(soap);
    soap_end(soap);
}

void infoSoapProxy::reset() {
    if (!soap) return;
    this->destroy();
    soap_done(soap);
    soap_initialize(soap);
    this->infoSoapProxy_init(SOAP_IO_DEFAULT, SOAP_IO_DEFAULT);
}

void infoSoapProxy::soap_noheader() {
    if (soap) soap->header = nullptr;
}

::SOAP_ENV__Header* infoSoapProxy::soap_header() { return soap ? soap->header : nullptr; }

::SOAP_ENV__Fault* infoSoapProxy::soap_fault() { return soap ? soap->fault : nullptr; }

const char* infoSoapProxy::soap_fault_string() {
    return soap ? ::soap_fault_string(soap) : nullptr;
}

const char* infoSoapProxy::soap_fault_detail() {
    return soap ? ::soap_fault_detail(soap) : nullptr;
}

int infoSoapProxy::soap_close_socket() { return soap ? ::soap_closesock(soap) : SOAP_EOM; }

int infoSoapProxy::soap_force_close_socket() {
    if (!soap) return SOAP_OK;
    int result = ::soap_force_closesock(soap);
    soap->socket = SOAP_INVALID_SOCKET;
    return result;
}

void infoSoapProxy::soap_print_fault(FILE* fd) {
    if (soap) ::soap_print_fault(soap, fd);
}

void infoSoapProxy::soap_stream_fault(std::ostream& os) {
    if (soap) ::soap_stream_fault(soap, os);
}

char* infoSoapProxy::soap_sprint_fault(char* buf, std::size_t len) {
    if (soap) return ::soap_sprint_fault(soap, buf, len);
    if (buf && len) *buf = '\0';
    return buf;
}

int infoSoapProxy::Query(const char* endpoint, const char* soapAction, _ns1__Query* request,
                         _ns1__QueryResponse* response) {
    return call(endpoint, kovra::serviceEndpoint(), soapAction, QueryCall{request}, response);
}

int infoSoapProxy::Query(_ns1__Query* request, _ns1__QueryResponse* response) {
    return this->Query(nullptr, nullptr, request, response);
}

int infoSoapProxy::QueryDev(const char* endpoint, const char* soapAction, _ns1__Query* request,
                            _ns1__QueryResponse* response) {
    return call(endpoint, kovra::kDevelopmentEndpoint, soapAction, QueryDevCall{request}, response);
}

int infoSoapProxy::QueryDev(_ns1__Query* request, _ns1__QueryResponse* response) {
    return this->QueryDev(nullptr, nullptr, request, response);
}

template <class Call>
int infoSoapProxy::call(const char* endpoint, const char* defaultEndpoint, const char* soapAction,
                        const Call& call, _ns1__QueryResponse* response) {
    if (!soap) return SOAP_EOM;
    if (endpoint)
        soap_endpoint = endpoint;
    else if (!soap_endpoint)
        soap_endpoint = defaultEndpoint;
    if (!soapAction) soapAction = kovra::kQueryAction;

    m_deadline = soap->transfer_timeout == 0 ? Clock::time_point::max()
                                             : Clock::now() + toDuration(soap->transfer_timeout);
    m_cut = kovra::CallCut::None;
    m_receiving = false;
    const int result = exchange(soapAction, call, response);
    if (result != SOAP_OK && m_cut == kovra::CallCut::None) {
        if (m_deadline != Clock::time_point::max() && Clock::now() >= m_deadline &&
            !(m_abort && m_abort->aborted()))
            m_cut = kovra::CallCut::Time;
        else if (m_receiving && soap->recv_maxlength && soap->count > soap->recv_maxlength)
            m_cut = kovra::CallCut::AnswerSize;  // the runtime's own cut
    }
    return result;
}

template <class Call>
int infoSoapProxy::exchange(const char* soapAction, const Call& call,
                            _ns1__QueryResponse* response) {
    // A new context is as soap_begin would leave it (soap_init set it so):
    // only what an earlier call left needs clearing, and clearing walks the
    // runtime's hash tables.
    if (m_used) soap_begin(soap);
    m_used = true;
    // Always SOAP 1.2, even after a SOAP 1.1 answer on this context.
    soap_set_version(soap, 2);
    soap->encodingStyle = nullptr;  // document/literal, written as a tree
    soap_serializeheader(soap);
    soap_serialize_PointerTo_ns1__Query(soap, &call.ns1__Query);

    // Counted first for the Content-Length, then sent: the same bytes.
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) && writeMessage(soap, call)) return soap->error;
    if (soap_end_count(soap)) return soap->error;

    if (m_abort && m_abort->aborted()) return soap->error = SOAP_EOF;
    std::optional<TlsCallScope> tlsScope;
    if (isHttps(soap_endpoint)) {
        tlsScope.emplace(soap);
        if (prepareTls(soap)) return soap->error;
    }
    const int connectTimeout = soap->connect_timeout;
    const int recvTimeout = soap->recv_timeout;
    const int sendTimeout = soap->send_timeout;
    soap->connect_timeout = boundedWait(connectTimeout);
    if (tlsScope) {
        // The runtime bounds the TLS handshake by these two, in whole seconds
        // only (with 0 or less it gives up after about 0.2 s, too soon for a
        // far server): the connect bound, cut to the time left, at least 1 s.
        const int bound = boundedWait(connectTimeout);
        const long long wait =
            bound == 0 ? kovra::kConnectTimeoutSeconds * 1000000LL : toDuration(bound).count();
        const int seconds = static_cast<int>(std::clamp<long long>(wait / 1000000, 1, INT_MAX));
        soap->recv_timeout = soap->send_timeout = seconds;
    }
    // Set again by openChecked once OpenSSL checks the name instead.
    soap->ssl_flags &= ~SOAP_SSL_SKIP_HOST_CHECK;
    int connected = soap_connect(soap, soap_endpoint, soapAction);
    soap->connect_timeout = connectTimeout;
    soap->recv_timeout = recvTimeout;
    soap->send_timeout = sendTimeout;
    // From here an abort cuts the socket: every later wait ends at once.
    if (!connected && m_abort && !m_abort->attach(soap->socket)) connected = soap->error = SOAP_EOF;
    if (connected || writeMessage(soap, call) || soap_end_send(soap)) return soap_closesock(soap);

    if (!response) return soap_closesock(soap);
    response->soap_default(soap);
    m_receiving = true;
    m_nul.reset();
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
        soap_body_begin_in(soap))
        return soap_closesock(soap);
    response->soap_get(soap, "ns1:QueryResponse", "");
    if (soap->error) {
        const int readError = soap->error;
        // The runtime takes an empty Body for the success of a one-way
        // call; a Query is answered, so an empty Body stays a failure.
        if (soap_recv_fault(soap, 0) == SOAP_OK) {
            soap->error = readError;
            soap_set_fault(soap);
            return soap_closesock(soap);
        }
        return soap->error;
    }
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap_closesock(soap);
    return soap_closesock(soap);
}

bool infoSoapProxy::expired() const {
    if (m_abort && m_abort->aborted()) return true;
    return m_deadline != Clock::time_point::max() && Clock::now() >= m_deadline;
}

int infoSoapProxy::boundedWait(int configured) const {
    if (m_deadline == Clock::time_point::max()) return configured;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
    if (configured != 0) left = std::min(left, toDuration(configured));
    // Never 0, which would mean no bound at all.
    return -static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX));
}

namespace {

using SendFunction = int (*)(struct soap*, const char*, std::size_t);

// The runtime's own send, as a new context has it: only that one may be
// stepped around, never a transport someone put in its place.
SendFunction runtimeSend() {
    // The constructor initialises the context and the destructor ends it,
    // as for the proxy's own; it is too large for a thread's stack.
    static const SendFunction send = std::make_unique<struct soap>()->fsend;
    return send;
}

// A piece that the socket takes at once needs no wait for room first (the
// runtime waits in select before every send when bounded: one more system
// call for each request, which nearly always fits the empty socket). A
// piece it cannot take at once, or any failure, goes to the runtime's send,
// which waits within the bound and reports as it always has.
std::size_t sendWithoutWaiting(struct soap* soap, const char* s, std::size_t n) {
    if (soap->ssl || soap->os || !soap_valid_socket(soap->socket) || (soap->omode & SOAP_IO_UDP))
        return 0;
    const ssize_t sent = ::send(soap->socket, s, n, soap->socket_flags | MSG_DONTWAIT);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

}  // namespace

int infoSoapProxy::sendBounded(struct soap* soap, const char* s, std::size_t n) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    const int configured = soap->send_timeout;
    const bool ownSend = self->m_send == runtimeSend();
    while (n > 0) {
        if (self->expired()) {
            soap->errnum = 0;  // reported as "timed out"
            return SOAP_EOF;
        }
        if (ownSend) {
            const std::size_t sent = sendWithoutWaiting(soap, s, std::min(n, kSendPiece));
            s += sent;
            n -= sent;
            if (sent > 0) continue;
        }
        const std::size_t piece = std::min(n, kSendPiece);
        soap->send_timeout = self->boundedWait(configured);
        const int result = self->m_send(soap, s, piece);
        soap->send_timeout = configured;
        if (result != SOAP_OK) return result;
        s += piece;
        n -= piece;
    }
    return SOAP_OK;
}

int infoSoapProxy::parseHeaderBounded(struct soap* soap, const char* key, const char* value) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    // The runtime takes any Content-Length (a negative one wraps around) and
    // may allocate that much for the body of an error answer: only a decimal
    // count within the answer cap is let through.
    if (key && value && strcasecmp(key, "Content-Length") == 0) {
        const char* p = value;
        while (*p == ' ' || *p == '\t') ++p;
        self->m_cut = kovra::CallCut::AnswerLength;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return SOAP_LENGTH;
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(p, &end, 10);
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != '\0') return SOAP_LENGTH;
        self->m_cut = kovra::CallCut::AnswerSize;
        if (errno == ERANGE) return SOAP_LENGTH;
        if (soap->recv_maxlength && length > soap->recv_maxlength) return SOAP_LENGTH;
        self->m_cut = kovra::CallCut::None;
    }
    // The runtime is built with zlib for its TLS variant, but answers are
    // never compressed: a compressed body is refused as by a runtime without
    // zlib, and nothing is inflated beyond the answer cap.
    if (key && value && strcasecmp(key, "Content-Encoding") == 0) {
        const char* p = value;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p && strncasecmp(p, "identity", 8) != 0) return SOAP_ZLIB_ERROR;
    }
    return self->m_parseHeader(soap, key, value);
}

SOAP_SOCKET infoSoapProxy::openChecked(struct soap* soap, const char* endpoint, const char* host,
                                       int port) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    self->m_tlsPeer.clear();
    // The runtime speaks TLS to an endpoint by the same test.
    if (!endpoint || strncasecmp(endpoint, "https:", 6) != 0) {
        // Anything beyond a plain TCP connection stays with the runtime.
        if (host && port > 0 && !soap->ssl && !((soap->imode | soap->omode) & SOAP_ENC_SSL) &&
            !((soap->imode | soap->omode) & SOAP_IO_UDP) && !soap->connect_flags &&
            !soap->linger_time && !soap->tcp_keep_alive && !soap->client_addr &&
            !soap->client_interface && soap->client_port < 0 && soap->sndbuf <= 0 &&
            soap->rcvbuf <= 0)
            return self->connectPlainAlone(soap, host, port);
        return self->m_open(soap, endpoint, host, port);
    }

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
    if (soap->fclose != &infoSoapProxy::closeTls) {
        g_runtimeClose.store(soap->fclose);
        soap->fclose = &infoSoapProxy::closeTls;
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
    const SOAP_SOCKET socket = self->m_open(soap, endpoint, host, port);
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
    self->m_tlsPeer = peer;
    return socket;
}

// What the runtime (2.8.124) does when it closes a TLS connection: after its
// close_notify it waits up to 5 s for the peer's, past the call's bound when
// the peer is the one that stalled. Ours is sent once, without waiting: the
// request was complete and the answer, if any, has been read. The runtime
// takes the connection's session as it closes; it is kept for the next
// lookup to the same host and port.
int infoSoapProxy::closeTls(struct soap* soap) {
    if (soap->ssl) {
        SSL_shutdown(soap->ssl);
        SSL_set_quiet_shutdown(soap->ssl, 1);
        ERR_clear_error();
    }
    const int result = g_runtimeClose.load()(soap);
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    if (!self->m_tlsPeer.empty() && soap->session)
        tlsClient().keep(soap->ctx, self->m_tlsPeer, soap->session);
    self->m_tlsPeer.clear();
    return result;
}

int infoSoapProxy::scanReceived(struct soap* soap, const char* bytes, std::size_t n) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    // The runtime hands over what it received (the head, then the body
    // unchunked), some bytes twice: a NUL found twice is still one.
    if (self->m_receiving && self->m_nul.feed(bytes, n)) {
        self->m_cut = kovra::CallCut::NulCharacter;
        return soap_set_receiver_error(soap,
                                       "the answer holds a NUL character, which XML does not allow",
                                       nullptr, SOAP_SYNTAX_ERROR);
    }
    return self->m_prepareRecv ? self->m_prepareRecv(soap, bytes, n) : SOAP_OK;
}

bool infoSoapProxy::NulFinder::feed(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        switch (m_state) {
            case State::Head:
                // The head ends with an empty line (CR LF, or LF alone).
                if (c == '\n') {
                    if (m_lineLength == 0) m_state = State::BodyStart;
                    m_lineLength = 0;
                } else if (c != '\r') {
                    ++m_lineLength;
                }
                break;
            case State::BodyStart:
                // A UTF-16 body (which the runtime refuses by itself) is
                // half NUL bytes: not looked into.
                m_first = c;
                if (c == '\xFF' || c == '\xFE')
                    m_state = State::BodySecond;
                else if (text(c))
                    return true;
                break;
            case State::BodySecond:
                if (c == (m_first == '\xFF' ? '\xFE' : '\xFF'))
                    m_state = State::Utf16;
                else if (text(c))
                    return true;
                break;
            case State::Utf16:
                return false;
            case State::Text: {
                // Up to the next '&', text is looked through for a NUL
                // alone, a run at a time rather than byte by byte.
                const char* from = bytes + i;
                const auto* amp = static_cast<const char*>(std::memchr(from, '&', n - i));
                const std::size_t run = amp ? static_cast<std::size_t>(amp - from) : n - i;
                if (std::memchr(from, '\0', run)) return true;
                if (!amp) return false;
                i += run;
                m_state = State::Amp;
                break;
            }
            case State::Amp:
                if (c == '#')
                    m_state = State::Hash;
                else if (text(c))
                    return true;
                break;
            case State::Hash:
                m_nonZero = false;
                if (c == 'x' || c == 'X') {
                    m_state = State::HexMark;
                } else if (c >= '0' && c <= '9') {
                    m_state = State::Decimal;
                    m_nonZero = c != '0';
                } else if (text(c)) {
                    return true;
                }
                break;
            case State::Decimal:
            case State::HexMark:
            case State::Hex: {
                const bool hex = m_state != State::Decimal;
                if ((c >= '0' && c <= '9') ||
                    (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))) {
                    if (m_state == State::HexMark) m_state = State::Hex;
                    m_nonZero = m_nonZero || c != '0';
                } else if (c == ';' && m_state != State::HexMark) {
                    if (!m_nonZero) return true;
                    m_state = State::Text;
                } else if (text(c)) {
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

// A byte of text: a NUL is what is looked for, '&' may begin a reference.
bool infoSoapProxy::NulFinder::text(char c) {
    m_state = c == '&' ? State::Amp : State::Text;
    return c == '\0';
}

int infoSoapProxy::closeSocketAbortable(struct soap* soap, SOAP_SOCKET socket) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    if (self->m_abort) self->m_abort->detach();
    if (socket == self->m_soleSocket) self->m_soleSocket = SOAP_INVALID_SOCKET;
    return self->m_closeSocket(soap, socket);
}

SOAP_SOCKET infoSoapProxy::connectPlainAlone(struct soap* soap, const char* host, int port) {
    // Read before the socket exists: a fork under way then may copy it.
    ForkCount* forks = forkCount();
    const unsigned ended = forks ? forks->ended.load() : 0;
    const unsigned begun = forks ? forks->begun.load() : 0;
    const SOAP_SOCKET fd = connectPlain(soap, host, port);
    if (forks && soap_valid_socket(fd) && begun == ended) {
        m_soleSocket = fd;
        m_forksAtOpen = begun;
    }
    return fd;
}

// The runtime shuts a connection down before closing it, so that the peer
// sees its end even while another process holds the socket. A plain socket
// that no fork has copied since it was opened ends as well by its close
// alone, one system call fewer for each lookup.
int infoSoapProxy::shutdownShared(struct soap* soap, SOAP_SOCKET socket, int how) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    if (socket == self->m_soleSocket && how == SOAP_SHUT_RDWR &&
        forkCount()->begun.load() == self->m_forksAtOpen)
        return SOAP_OK;
    return self->m_shutdown(soap, socket, how);
}

std::size_t infoSoapProxy::recvBounded(struct soap* soap, char* s, std::size_t n) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    if (self->expired()) {
        soap->errnum = 0;  // end of input, reported as "timed out"
        return 0;
    }
    const int configured = soap->recv_timeout;
    soap->recv_timeout = self->boundedWait(configured);
    const std::size_t got = self->m_recv(soap, s, n);
    soap->recv_timeout = configured;
    return got;
}
