// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a child process, for the lookups that go through the real
// service: IPv4 loopback, a port the system picks, its database and log in
// a directory of the caller's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kovra::test {

class ServiceProcess {
public:
    // Starts the server and waits (bounded) until it says where it listens.
    ServiceProcess(const std::string& executable, const std::filesystem::path& dir);
    // SIGTERM, then waits for the end; SIGKILL when it does not come.
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool Started() const { return m_port != 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/info.asmx".
    std::string Endpoint() const;
    // What the server has written to its standard output and error.
    std::string Log() const;

private:
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace kovra::test
