// SPDX-License-Identifier: GPL-3.0-or-later
// The few socket calls the loopback test servers make, on POSIX sockets
// (posix/) or Winsock (win32/): a listening socket on 127.0.0.1, waits
// that a stop signal can cut short, and the ways a connection ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovra::test::sock {

// A socket: a descriptor, or a Winsock SOCKET.
using Handle = std::intptr_t;
constexpr Handle kNone = -1;

// A TCP socket listening on 127.0.0.1 on a free port (written to port);
// kNone when there is none.
Handle ListenLoopback(std::uint16_t& port);
// A TCP socket bound to 127.0.0.1 on a free port but not listening: a
// connection to it is refused, and nobody else takes the port meanwhile.
Handle BindLoopback(std::uint16_t& port);
// The next connection of a listening socket; kNone when none came.
Handle Accept(Handle listening);
// As recv and send (a peer that is gone never raises a signal); at most
// 0 when the connection ended or failed.
long Receive(Handle socket, char* buffer, std::size_t size);
long Send(Handle socket, const char* bytes, std::size_t size);
// Ends the sending side (FIN), the receiving side stays.
void ShutdownSend(Handle socket);
void Close(Handle socket);
// Closes with RST.
void Reset(Handle socket);
// A loopback port on which nothing listens (bound once, then released).
std::uint16_t ClosedPort();

// A signal that ends every wait on it at once, from any thread.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    void Signal();
    Handle Readable() const { return m_read; }

private:
    Handle m_read = kNone;
    Handle m_write = kNone;
};

enum class Event { Readable, Writable, HungUp };
enum class Waited { Ready, TimedOut, Woken, Failed };
// Until the socket has the event (kNone: none, only the time-out or the
// wakeup end it), the wakeup is signalled, or timeoutMs passed (< 0:
// no bound). A connection that ended or failed counts as ready.
Waited WaitFor(Handle socket, Event event, const Wakeup& wakeup, int timeoutMs);

}  // namespace kovra::test::sock
