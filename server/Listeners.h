// SPDX-License-Identifier: GPL-3.0-or-later
// Setting up the service's sockets before its event loop runs: the listening
// sockets, one port on every address; the descriptor limit and the cap on
// connections it allows; the peers' names for the log. Plain functions over
// sockets, with no thread and no loop.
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
// The address's bytes without the port: what the per-peer cap counts.
std::string PeerAddress(const sockaddr_storage& addr);

// Connections need descriptors: raises the soft limit to the hard one and
// returns the limit in force (at most 1,000,000).
int RaiseDescriptorLimit();

// The cap on open connections under a descriptor limit: the one asked for
// (asked > 0), or half the limit and at most 8192; either way leaving
// descriptors for the listeners, the log and each worker's database.
int ConnectionCap(int descriptors, int workers, int asked);

}  // namespace kovra::server
