// SPDX-License-Identifier: GPL-3.0-or-later
// Winsock: the wakeup is a UDP socket on 127.0.0.1 that sends to itself, so
// that WSAPoll (which takes sockets only) waits on it beside the
// connection. Winsock has no read hang-up event: a hang-up is a readable
// socket that has nothing to read.
#include "TestSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "WaitBound.h"

namespace kovra::test::sock {

namespace {

SOCKET S(Handle h) { return static_cast<SOCKET>(h); }

void Started() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
}

sockaddr_in Loopback() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

Handle ListenLoopback(std::uint16_t& port) {
    Started();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = Loopback();
    int len = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, 64) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return kNone;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Handle>(s);
}

Handle BindLoopback(std::uint16_t& port) {
    Started();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = Loopback();
    int len = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return kNone;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Handle>(s);
}

Handle Accept(Handle listening) {
    const SOCKET s = ::accept(S(listening), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNone : static_cast<Handle>(s);
}

long Receive(Handle socket, char* buffer, std::size_t size) {
    return ::recv(S(socket), buffer, static_cast<int>(size), 0);
}

long Send(Handle socket, const char* bytes, std::size_t size) {
    return ::send(S(socket), bytes, static_cast<int>(size), 0);
}

void ShutdownSend(Handle socket) { ::shutdown(S(socket), SD_SEND); }

void Close(Handle socket) { ::closesocket(S(socket)); }

void Reset(Handle socket) {
    const linger abort{1, 0};
    ::setsockopt(S(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                 sizeof abort);
    ::closesocket(S(socket));
}

std::uint16_t ClosedPort() {
    Started();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = Loopback();
    int len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::closesocket(s);
    return ntohs(addr.sin_port);
}

Wakeup::Wakeup() {
    Started();
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in addr = Loopback();
    int len = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        throw std::runtime_error("no loopback UDP socket for the wakeup");
    }
    m_read = m_write = static_cast<Handle>(s);
}

Wakeup::~Wakeup() { ::closesocket(S(m_read)); }

void Wakeup::Signal() {
    const char stop = 'x';
    ::send(S(m_write), &stop, 1, 0);
}

Waited WaitFor(Handle socket, Event event, const Wakeup& wakeup, int timeoutMs) {
    const WaitBound bound(timeoutMs);
    const SHORT events = event == Event::Writable ? POLLWRNORM : POLLRDNORM;
    for (;;) {
        const std::optional<int> wait = bound.Left();
        if (!wait) return Waited::TimedOut;
        WSAPOLLFD fds[2] = {{S(wakeup.Readable()), POLLRDNORM, 0}, {S(socket), events, 0}};
        const int n = ::WSAPoll(fds, socket == kNone ? 1 : 2, *wait);
        if (n < 0) return Waited::Failed;
        if (n == 0) return Waited::TimedOut;
        if (fds[0].revents) return Waited::Woken;
        if (event != Event::HungUp) return Waited::Ready;
        // Readable: ended, or only data (which a stalled reader leaves).
        char byte;
        const int peeked = ::recv(S(socket), &byte, 1, MSG_PEEK);
        if (peeked <= 0 || (fds[1].revents & (POLLHUP | POLLERR))) return Waited::Ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kovra::test::sock
