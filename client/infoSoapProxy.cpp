// SPDX-License-Identifier: GPL-3.0-or-later
#include "infoSoapProxy.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <optional>

#include "ProxyTls.h"
#include "QueryMessage.h"
#include "ServiceEndpoint.h"
#include "SoapTimeout.h"
#include "Socket.h"

namespace {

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

// For the length of a TLS call: a peer that hangs up must not end the
// process through SIGPIPE, as OpenSSL writes to the socket itself
// (os::PipeSignalHold). The connection is closed before the signal is let
// through again (the runtime leaves it open after some failures, and
// closing it writes TLS's close_notify).
class TlsCallScope {
public:
    explicit TlsCallScope(struct soap* soap) : m_soap(soap) {}
    ~TlsCallScope() {
        if (soap_valid_socket(m_soap->socket)) soap_closesock(m_soap);
    }
    TlsCallScope(const TlsCallScope&) = delete;
    TlsCallScope& operator=(const TlsCallScope&) = delete;

private:
    kovra::os::PipeSignalHold m_hold;  // let go after the close above
    struct soap* m_soap;
};

}  // namespace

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
    soap_set_namespaces(soap, kovra::kProxyNamespaces);

    // A server that accepts and never answers, or trickles bytes, must not
    // hold the caller: connect is bounded, and the whole call (connect,
    // send, answer) ends within transfer_timeout, enforced by the send and
    // receive callbacks below.
    soap->connect_timeout = kovra::kConnectTimeoutSeconds;
    soap->transfer_timeout = kovra::kLookupTimeoutSeconds;
    soap->send_timeout = 0;
    soap->recv_timeout = 0;
    // A peer that resets the connection must give an error, not SIGPIPE.
    soap->socket_flags = kovra::os::NoSignalSendFlag();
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
    // (the runtime's sockets, or a test's, with the TLS layer's own where
    // it carries https:// itself), once.
    soap->user = this;
    kovra::tls::Attach(soap);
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

    m_deadline = soap->transfer_timeout == 0
                     ? Clock::time_point::max()
                     : Clock::now() + kovra::SoapTimeoutDuration(soap->transfer_timeout);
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
    if ((soap->mode & SOAP_IO_LENGTH) && kovra::WriteQueryMessage(soap, call)) return soap->error;
    if (soap_end_count(soap)) return soap->error;

    if (m_abort && m_abort->aborted()) return soap->error = SOAP_EOF;
    std::optional<TlsCallScope> tlsScope;
    if (isHttps(soap_endpoint)) {
        tlsScope.emplace(soap);
        if (kovra::tls::Prepare(soap)) return soap->error;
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
        const long long wait = bound == 0 ? kovra::kConnectTimeoutSeconds * 1000000LL
                                          : kovra::SoapTimeoutDuration(bound).count();
        const int seconds = static_cast<int>(std::clamp<long long>(wait / 1000000, 1, INT_MAX));
        soap->recv_timeout = soap->send_timeout = seconds;
    }
    // Set again by openChecked once OpenSSL checks the name instead.
    soap->ssl_flags &= ~SOAP_SSL_SKIP_HOST_CHECK;
    int connected = soap_connect(soap, soap_endpoint, soapAction);
    soap->connect_timeout = connectTimeout;
    soap->recv_timeout = recvTimeout;
    soap->send_timeout = sendTimeout;
    // From here an abort cuts the socket: every later wait ends at once. A
    // connection the TLS layer carries has its abort attached already.
    if (!connected && m_abort && !kovra::tls::Carried(soap) && !m_abort->attach(soap->socket))
        connected = soap->error = SOAP_EOF;
    if (connected || kovra::WriteQueryMessage(soap, call) || soap_end_send(soap))
        return soap_closesock(soap);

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
    if (configured != 0) left = std::min(left, kovra::SoapTimeoutDuration(configured));
    // Never 0, which would mean no bound at all.
    return -static_cast<int>(std::clamp<long long>(left.count(), 1, INT_MAX));
}
