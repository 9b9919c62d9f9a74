// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a child process on a free loopback port: the one place
// that reads where it listens from the line it prints once it serves.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kovra::test {

// The port of the server's "listening on 127.0.0.1:PORT" line; 0 when the
// server ends or the bound passes first.
int WaitForListening(ChildProcess& server, std::chrono::milliseconds bound = kChildBound);

// http://127.0.0.1:PORT/info.asmx
std::string EndpointAt(int port);

class ServerProcess {
public:
    // kovra-server --listen 127.0.0.1 --port 0 --db DB --demo-key (a new
    // database has the README's demo key, as on a developer's machine),
    // then moreArgs;
    // returns once it listens, or has ended, or the bound has passed. It
    // gets SIGKILL when the thread that started it ends, unless options name
    // another parent-death signal.
    ServerProcess(const std::string& exe, const std::string& db,
                  const std::vector<std::string>& moreArgs = {}, ChildOptions options = {});

    bool Listening() const { return m_port != 0; }
    int Port() const { return m_port; }
    std::string Endpoint() const { return EndpointAt(m_port); }
    // What it printed so far: its log.
    std::string Log() const { return m_child.Output(); }
    // SIGTERM (or the signal), then its exit status as ChildProcess::Stop.
    int Stop(int signal = SIGTERM, std::chrono::milliseconds bound = kChildBound) {
        return m_child.Stop(signal, bound);
    }
    ChildProcess& Child() { return m_child; }

private:
    ChildProcess m_child;
    int m_port = 0;
};

}  // namespace kovra::test
