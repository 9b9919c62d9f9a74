// SPDX-License-Identifier: GPL-3.0-or-later
// How the query service is run: addresses, port, database, limits.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kovra::server {

inline constexpr int kDefaultPort = 22689;
inline constexpr const char* kServicePath = "/info.asmx";

struct ServerOptions {
    // Addresses to listen on; empty means the IPv4 and IPv6 loopback.
    std::vector<std::string> listen;
    int port = kDefaultPort;  // 0 picks a free port (see QueryServer::Port)
    // A SQLite file, or a PostgreSQL URI (postgresql://... or postgres://...).
    std::string databasePath = "kovra-server.db";
    // The key secret; empty for the file beside a SQLite database. Every
    // server of one service needs the same one.
    std::string secretFile;
    // --demo-key: a database made now gets the demo key (DemoKey::With).
    bool demoKey = false;
    int workers = 8;
    // A whole request (head and body) must arrive within this time of the
    // connection being accepted.
    int requestTimeoutMillis = 10'000;
    int sendTimeoutSeconds = 10;  // for writing one answer
    // How long a paid lookup waits for a SQLite file that another process
    // holds busy before it fails and spends nothing.
    int busyPatienceMillis = 10'000;
    // At a stop, the requests already received are answered within this
    // time; then the server ends.
    int stopGraceMillis = 2'000;
    // Open connections at most: from one peer, and in all; 0 for all means
    // the descriptors free after start-up less a reserve, at most 8192 (see
    // QueryServer::MaxConnections).
    int maxPeerConnections = 64;
    int maxConnections = 0;
    // What counts as one peer: the addresses that share this many leading
    // bits (an IPv6 host usually has a whole /64 to itself).
    int ipv4PeerPrefix = 32;
    int ipv6PeerPrefix = 64;
    // Peers that may ask /healthz and /metrics ("10.0.0.0/8", "::1"); empty
    // means the loopback addresses.
    std::vector<std::string> adminAllow;
    std::size_t maxRequestBytes = 8 * 1024;  // body of one request
    FILE* log = stderr;                      // one line per request; null for none
};

}  // namespace kovra::server
