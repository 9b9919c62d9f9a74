// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy's hold on the transport: sends and receives within the call's
// deadline, the choice of how to connect, and the socket's close and
// shut-down, which an abort from another thread must not race.
#include <strings.h>

#include <algorithm>
#include <memory>

#include "PlainConnect.h"
#include "ProxyTls.h"
#include "Socket.h"
#include "infoSoapProxy.h"

namespace {

// Large writes go out in pieces, so that the time left is checked between
// them even when the peer reads slowly.
constexpr std::size_t kSendPiece = 16 * 1024;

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
    if (kovra::tls::Active(soap) || soap->os || !soap_valid_socket(soap->socket) ||
        (soap->omode & SOAP_IO_UDP))
        return 0;
    return kovra::os::SendWithoutWaiting(soap->socket, s, n, soap->socket_flags);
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

SOAP_SOCKET infoSoapProxy::openChecked(struct soap* soap, const char* endpoint, const char* host,
                                       int port) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    self->m_tlsPeer.clear();
    // The runtime speaks TLS to an endpoint by the same test.
    if (!endpoint || strncasecmp(endpoint, "https:", 6) != 0) {
        // Anything beyond a plain TCP connection stays with the runtime.
        if (host && port > 0 && !kovra::tls::Active(soap) &&
            !((soap->imode | soap->omode) & SOAP_ENC_SSL) &&
            !((soap->imode | soap->omode) & SOAP_IO_UDP) && !soap->connect_flags &&
            !soap->linger_time && !soap->tcp_keep_alive && !soap->client_addr &&
            !soap->client_interface && soap->client_port < 0 && soap->sndbuf <= 0 &&
            soap->rcvbuf <= 0)
            return self->connectPlainAlone(soap, endpoint, host, port);
        return self->m_open(soap, endpoint, host, port);
    }

    return kovra::tls::Open(soap, endpoint, host, port, self->m_open, &infoSoapProxy::closeTls,
                            self->m_abort.get(), self->m_tlsPeer);
}

// The runtime's close of a TLS connection, the proxy's way (ProxyTls.h).
int infoSoapProxy::closeTls(struct soap* soap) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    const int result = kovra::tls::Close(soap, self->m_tlsPeer);
    self->m_tlsPeer.clear();
    return result;
}

int infoSoapProxy::closeSocketAbortable(struct soap* soap, SOAP_SOCKET socket) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    if (self->m_abort) self->m_abort->detach();
    if (socket == self->m_soleSocket) self->m_soleSocket = SOAP_INVALID_SOCKET;
    return self->m_closeSocket(soap, socket);
}

SOAP_SOCKET infoSoapProxy::connectPlainAlone(struct soap* soap, const char* endpoint,
                                             const char* host, int port) {
    // Read before the socket exists: a fork under way then may copy it.
    unsigned begun = 0;
    unsigned ended = 0;
    const bool counted = kovra::os::ForkCounts(begun, ended);
    const SOAP_SOCKET fd = kovra::ConnectPlain(soap, endpoint, host, port, m_open);
    if (counted && soap_valid_socket(fd) && begun == ended) {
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
    unsigned begun = 0;
    unsigned ended = 0;
    if (socket == self->m_soleSocket && how == SOAP_SHUT_RDWR &&
        kovra::os::ForkCounts(begun, ended) && begun == self->m_forksAtOpen)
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
