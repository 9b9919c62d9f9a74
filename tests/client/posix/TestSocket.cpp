// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "WaitBound.h"

namespace kovra::test::sock {

namespace {
int Fd(Handle h) { return static_cast<int>(h); }
}  // namespace

Handle ListenLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return kNone;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Handle BindLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return kNone;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

Handle Accept(Handle listening) {
    const int fd = ::accept4(Fd(listening), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNone : fd;
}

long Receive(Handle socket, char* buffer, std::size_t size) {
    return static_cast<long>(::recv(Fd(socket), buffer, size, 0));
}

long Send(Handle socket, const char* bytes, std::size_t size) {
    return static_cast<long>(::send(Fd(socket), bytes, size, MSG_NOSIGNAL));
}

void ShutdownSend(Handle socket) { ::shutdown(Fd(socket), SHUT_WR); }

void Close(Handle socket) { ::close(Fd(socket)); }

void Reset(Handle socket) {
    const linger abort{1, 0};
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(Fd(socket));
}

std::uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

Wakeup::Wakeup() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    m_read = fds[0];
    m_write = fds[1];
}

Wakeup::~Wakeup() {
    ::close(Fd(m_read));
    ::close(Fd(m_write));
}

void Wakeup::Signal() {
    const char stop = 'x';
    (void)!::write(Fd(m_write), &stop, 1);
}

Waited WaitFor(Handle socket, Event event, const Wakeup& wakeup, int timeoutMs) {
    const WaitBound bound(timeoutMs);
    const short events = event == Event::Readable   ? POLLIN
                         : event == Event::Writable ? POLLOUT
                                                    : POLLRDHUP;
    for (;;) {
        const std::optional<int> wait = bound.Left();
        if (!wait) return Waited::TimedOut;
        pollfd fds[2] = {{Fd(wakeup.Readable()), POLLIN, 0}, {Fd(socket), events, 0}};
        const int n = ::poll(fds, socket == kNone ? 1 : 2, *wait);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Waited::Failed;
        if (n == 0) return Waited::TimedOut;
        if (fds[0].revents) return Waited::Woken;
        return Waited::Ready;
    }
}

}  // namespace kovra::test::sock
