// SPDX-License-Identifier: GPL-3.0-or-later
#include "Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace kovra::os {

void ShutdownSocket(SocketHandle socket) {
    if (socket != kNoSocket) ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

// Winsock raises no signal.
int NoSignalSendFlag() { return 0; }

// The runtime's sockets are blocking and Winsock has no per-call
// MSG_DONTWAIT: every send goes through the runtime's bounded one.
std::size_t SendWithoutWaiting(SocketHandle, const char*, std::size_t, int) { return 0; }

bool IsAddressLiteral(const char* host) {
    IN6_ADDR address;
    return ::inet_pton(AF_INET, host, &address) == 1 || ::inet_pton(AF_INET6, host, &address) == 1;
}

PipeSignalHold::PipeSignalHold() = default;
PipeSignalHold::~PipeSignalHold() = default;

// A Windows process never forks: a socket is shared only with a child
// that inherits handles, and the program starts none that way.
bool ForkCounts(unsigned& begun, unsigned& ended) {
    begun = ended = 0;
    return true;
}

}  // namespace kovra::os
