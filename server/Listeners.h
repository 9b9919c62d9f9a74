// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up the service's sockets before its event loop runs: the listening
// sockets, one port on every address; the descriptor limit and the cap on
// connections that the free descriptors allow; the peers' names for the log
// and the groups the per-peer cap counts. Plain functions over sockets, with
// no thread and no loop.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace kovra::server {

// Listening sockets, closed with the object.
struct Listeners {
    std::vector<int> sockets;            // non-blocking, close-on-exec
    std::vector<std::string> addresses;  // "127.0.0.1:22689", "[::1]:22689", one per socket
    int port = 0;                        // the one port of them all

    Listeners() = default;
    ~Listeners() { Close(); }
    Listeners(Listeners&& other) noexcept;
    Listeners& operator=(Listeners&& other) noexcept;
    void Close();
};

// Listens on every address that hosts resolve to (empty: 127.0.0.1 and ::1,
// where a machine without IPv6 has 127.0.0.1 alone), all on one port. With
// port 0 the first socket picks a free port and the others take the same;
// should it be taken on another address, all start over. False with a
// message when any address fails, and then nothing stays open.
bool OpenListeners(const std::vector<std::string>& hosts, int port, Listeners& out,
                   std::string* error);

// "127.0.0.1:51234" or "[::1]:51234".
std::string PeerName(const sockaddr_storage& addr);
// The address's bytes without the port.
std::string PeerAddress(const sockaddr_storage& addr);
// What the per-peer cap counts: the address's first ipv4Prefix or ipv6Prefix
// bits, tagged with the family. An IPv4 address mapped into IPv6
// (::ffff:a.b.c.d) counts as the IPv4 address it is.
std::string PeerGroup(const sockaddr_storage& addr, int ipv4Prefix, int ipv6Prefix);

// Connections need descriptors: raises the soft limit to the hard one and
// returns the limit in force (at most 1,000,000).
int RaiseDescriptorLimit();
// The descriptors this process has open.
int OpenDescriptors();

// The cap on open connections, given the descriptors free once everything
// but the connections is open: those less a reserve for what the workers and
// their databases may still open, never fewer than the workers; at most 8192,
// or the one asked for (asked > 0) when that is less.
int ConnectionCap(int freeDescriptors, int workers, int asked);

}  // namespace kovra::server
