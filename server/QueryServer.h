// SPDX-License-Identifier: GPL-3.0-or-later
// The network side of the query service: one event-loop thread that accepts
// connections and reads requests and writes answers without blocking, and a
// pool of worker threads, each with its own database connection and request
// handler (SoapHandler), that is only given whole requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ServerOptions.h"

namespace kovra::server {

class QueryServer {
public:
    explicit QueryServer(ServerOptions options);
    ~QueryServer();
    QueryServer(const QueryServer&) = delete;
    QueryServer& operator=(const QueryServer&) = delete;

    // Opens the database (creating it when new), binds every address and
    // starts the threads. False with a message when any of that fails.
    bool Start(std::string* error);

    // The bound port, also when the options asked for 0.
    int Port() const;
    // "127.0.0.1:22689", "[::1]:22689", one per listening socket.
    std::vector<std::string> Addresses() const;
    // The cap on all open connections in force (after Start).
    int MaxConnections() const;
    // The descriptors that were free once everything but the connections
    // was open; the cap is derived from them.
    int FreeDescriptors() const;
    // The credits of the demo key (kDemoKey) when the server started; 0
    // when the database holds no such key, whatever its label.
    std::int64_t DemoKeyCredits() const;
    // The caps in force, in one line for the operator.
    std::string Caps() const;

    // Takes in the connections waiting in the listen backlog and closes the
    // listeners, so that later clients are refused; answers every request
    // already read or in a connection's buffer within a short grace (those
    // no worker took by then get a 503), then breaks off what is left and
    // joins the threads. Idempotent.
    void Stop();
    // The beginning of Stop() alone, which returns at once: the listeners
    // close as soon as the event loop runs, whatever the caller does next.
    // From the thread that calls Stop().
    void BeginStop();

private:
    class Impl;  // the loop, its connections and the workers (QueryServerImpl.h)
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kovra::server
