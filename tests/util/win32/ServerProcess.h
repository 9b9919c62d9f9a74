// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server for the Windows build's tests. Under Wine a Windows test
// cannot start the Linux server itself: the script that runs the tests
// (tests/windows/dialogs.sh) starts one on a free loopback port, with the
// demo key and a fresh database, and passes its address in
// KOVRA_TEST_SERVER_ENDPOINT. Every ServerProcess of the program is that
// one server; the arguments the Linux build starts it with are taken as
// given.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace kovra::test {

class ServerProcess {
public:
    ServerProcess(const std::string& /*exe*/, const std::string& /*db*/,
                  const std::vector<std::string>& /*moreArgs*/ = {}) {
        if (const char* endpoint = std::getenv("KOVRA_TEST_SERVER_ENDPOINT")) m_endpoint = endpoint;
    }

    bool Listening() const { return !m_endpoint.empty(); }
    std::string Endpoint() const { return m_endpoint; }
    // Its log is the script's to show.
    std::string Log() const {
        return Listening() ? "(kovra-server started by the test script)"
                           : "KOVRA_TEST_SERVER_ENDPOINT is not set (tests/windows/dialogs.sh)";
    }

private:
    std::string m_endpoint;
};

}  // namespace kovra::test
