// SPDX-License-Identifier: GPL-3.0-or-later
// The socket calls the client makes around the SOAP runtime, on a socket
// the runtime made (a descriptor, or a Winsock SOCKET: SocketHandle.h of
// each system). Implemented in posix/Socket.cpp and win32/Socket.cpp.
#pragma once

#include <cstddef>

#include "SocketHandle.h"

namespace kovra::os {

// Shuts both directions down, so that whatever wait another thread is in
// on the socket ends at once; the owner still closes it.
void ShutdownSocket(SocketHandle socket);

// The flag that keeps a send to a reset peer from raising a signal
// (MSG_NOSIGNAL; 0 where no send raises one).
int NoSignalSendFlag();

// Sends what the socket takes at once, without waiting for room: the count
// sent, 0 when it took nothing, failed, or the system has no such send.
std::size_t SendWithoutWaiting(SocketHandle socket, const char* bytes, std::size_t n, int flags);

// Whether host is an IPv4 or IPv6 address literal rather than a name.
bool IsAddressLiteral(const char* host);

// For the length of a call through a library that writes to the socket
// itself without the no-signal flag (OpenSSL): a peer that hangs up must not
// end the process. SIGPIPE is held for this thread and one raised meanwhile
// discarded; where sends raise no signal this does nothing.
class PipeSignalHold {
public:
    PipeSignalHold();
    ~PipeSignalHold();
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

private:
    alignas(8) unsigned char m_previous[128];  // the thread's signal mask before
    bool m_wasPending = false;
};

// Whether a socket made now may have been copied into another process:
// the forks of this process begun and ended so far (the picture reader
// forks without exec). False when they cannot be counted; then every
// socket counts as shared. Where the process never forks, both stay 0.
bool ForkCounts(unsigned& begun, unsigned& ended);

}  // namespace kovra::os
