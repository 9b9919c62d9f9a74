// SPDX-License-Identifier: GPL-3.0-or-later
#include "Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>

namespace kovra::os {

namespace {

sigset_t PipeSet() {
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGPIPE);
    return set;
}

struct Forks {
    std::atomic<unsigned> begun{0};
    std::atomic<unsigned> ended{0};
};

}  // namespace

void ShutdownSocket(SocketHandle socket) {
    // A negative handle, as kNoSocket is, is skipped.
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

int NoSignalSendFlag() { return MSG_NOSIGNAL; }

std::size_t SendWithoutWaiting(SocketHandle socket, const char* bytes, std::size_t n, int flags) {
    // MSG_DONTWAIT makes only this send non-blocking. A would-block result or any other failure
    // gives 0.
    const ssize_t sent = ::send(socket, bytes, n, flags | MSG_DONTWAIT);
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

bool IsAddressLiteral(const char* host) {
    // in6_addr has room for either form, so one buffer serves both tries.
    in6_addr address;
    return ::inet_pton(AF_INET, host, &address) == 1 || ::inet_pton(AF_INET6, host, &address) == 1;
}

static_assert(sizeof(sigset_t) <= 128, "PipeSignalHold has room for the signal mask");

PipeSignalHold::PipeSignalHold() {
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE already pending before the hold did not come from this call, so the destructor
    // leaves it in place.
    m_wasPending = ::sigismember(&pending, SIGPIPE) == 1;
    const sigset_t pipe = PipeSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    std::memcpy(m_previous, &previous, sizeof previous);
}

PipeSignalHold::~PipeSignalHold() {
    sigset_t pending;
    ::sigpending(&pending);
    // sigtimedwait with a zero timeout takes the pending SIGPIPE at once while it is still
    // blocked, so restoring the mask below delivers nothing.
    if (!m_wasPending && ::sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t pipe = PipeSet();
        const timespec now{0, 0};
        ::sigtimedwait(&pipe, nullptr, &now);
    }
    sigset_t previous;
    std::memcpy(&previous, m_previous, sizeof previous);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool ForkCounts(unsigned& begun, unsigned& ended) {
    // Counted before each fork and after it in the parent.
    static Forks forks;
    // The function-local statics are set up once, safely across threads, on the first call. Forks
    // made before that call are not counted.
    static const bool counted =
        ::pthread_atfork([] { ++forks.begun; }, [] { ++forks.ended; }, nullptr) == 0;
    if (!counted) return false;
    // Ended first: a fork that begins between the two reads counts as under way.
    ended = forks.ended.load();
    // For example, begun 3 and ended 2 means one fork has started and not yet returned in the
    // parent.
    begun = forks.begun.load();
    return true;
}

}  // namespace kovra::os
