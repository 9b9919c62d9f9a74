// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerProcess.h"

#include <signal.h>

#include <regex>

namespace kovra::test {

namespace {

// Port 0 lets the server choose a free port, so the port is known only from its output. The
// caller's arguments follow the fixed ones.
std::vector<std::string> Arguments(const std::string& db, const std::vector<std::string>& more) {
    std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0", "--db", db, "--demo-key"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A parent-death signal the caller named is kept; SIGKILL is filled in only when it is 0.
ChildOptions WithParentDeathSignal(ChildOptions options) {
    if (options.parentDeathSignal == 0) options.parentDeathSignal = SIGKILL;
    return options;
}

}  // namespace

// The capture group is the port's digits. WaitFor gives an empty string when the server ends or
// the bound passes, and that becomes 0.
int WaitForListening(ChildProcess& server, std::chrono::milliseconds bound) {
    static const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    const std::string port = server.WaitFor(listening, bound);
    return port.empty() ? 0 : std::stoi(port);
}

std::string EndpointAt(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/info.asmx";
}

// m_child is declared before m_port, so the child exists before WaitForListening reads from it in
// the initializer.
ServerProcess::ServerProcess(const std::string& exe, const std::string& db,
                             const std::vector<std::string>& moreArgs, ChildOptions options)
    : m_child(exe, Arguments(db, moreArgs), WithParentDeathSignal(std::move(options))),
      m_port(WaitForListening(m_child)) {}

}  // namespace kovra::test
