// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlainConnect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "SoapTimeout.h"

namespace kovra {

// A plain HTTP connection, made here rather than by the runtime (2.8.124),
// which bounds connecting by switching the socket to non-blocking, waiting
// in select, asking for the result and switching back: six system calls.
// On Linux a send time-out bounds a blocking connect in the same way, in
// one; a connect that runs out of it fails with EINPROGRESS. The failures
// carry the runtime's own texts. The socket keeps the time-out as a bound
// on each blocking send, which the proxy's sends stay within anyway.
SOAP_SOCKET ConnectPlain(struct soap* soap, const char*, const char* host, int port,
                         SOAP_SOCKET (*)(struct soap*, const char*, const char*, int)) {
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
    const auto deadline = std::chrono::steady_clock::now() + SoapTimeoutDuration(bound);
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

}  // namespace kovra
