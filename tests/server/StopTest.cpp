// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server stopped by SIGTERM while clients come and requests wait: new
// clients are refused at once (what a load balancer fails over on), and
// every request already sent is answered, from the listen backlog too. Time
// bounds here are generous limits on hangs, not speed targets.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "ServerTestSupport.h"

using namespace kovra::test;

namespace {

// The server's folder: a base of its own, made before the server and
// removed after it.
struct Folder {
    TempDir dir;
};

// kovra-server on a fresh database of its own, with further arguments.
class Server : private Folder, public ServerProcess {
public:
    explicit Server(const std::vector<std::string>& args)
        : ServerProcess(KOVRA_SERVER_EXE, dir.File("kovra.db"), args) {}
    std::string Database() const { return dir.File("kovra.db"); }
};

const std::string kLookup =
    Post("/info.asmx", QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD")));
const std::string kPaidLookup = Post(
    "/info.asmx", QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD"), "KOVRA-DEMO-KEY"));

// The status of the answer to the request sent on the connection; 0 when the
// connection ended without one.
int StatusOf(LoopbackClient& client, double boundSeconds = 10.0) {
    std::string answer;
    client.ReadToEnd(answer, boundSeconds);
    return HttpStatus(answer);
}

TEST(Stop, ClientsAfterTheSignalAreRefusedNotLeftWithoutAnAnswer) {
    Server server({"--request-timeout-ms", "60000"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // Half a request keeps the stop's grace going: before, the listeners
    // stayed open meanwhile, and whoever connected then was reset at its end.
    LoopbackClient stalled(server.Port());
    ASSERT_TRUE(stalled.Send("POST /info.asmx HTTP/1.1\r\nHost: x\r\n"));
    LoopbackClient first(server.Port());
    ASSERT_TRUE(first.Send(kLookup));
    ASSERT_EQ(StatusOf(first), 200);  // the stalled one has been accepted, too

    server.Child().Signal(SIGTERM);
    ASSERT_FALSE(server.Child().WaitFor(std::regex("stopping \\(SIGTERM\\)")).empty());
    // Refused, or (at the very moment of the stop) taken in and answered;
    // never accepted and left without either.
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        LoopbackClient client(server.Port());
        if (!client.Connected()) {
            EXPECT_EQ(client.ConnectError(), ECONNREFUSED);
            ++refused;
            continue;
        }
        ASSERT_TRUE(client.Send(kLookup));
        EXPECT_EQ(StatusOf(client), 200);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(server.Child().Wait(), 0) << server.Log();
}

TEST(Stop, RequestsWaitingInTheBacklogAreAnswered) {
    Server server({"--threads", "2"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // While the server cannot run, the kernel completes the handshakes and
    // keeps the requests: at the stop they wait in the listen backlog.
    server.Child().Signal(SIGSTOP);
    std::vector<LoopbackClient> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back(server.Port());
        ASSERT_TRUE(clients.back().Connected());
        ASSERT_TRUE(clients.back().Send(kLookup));
    }
    server.Child().Signal(SIGTERM);
    server.Child().Signal(SIGCONT);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(StatusOf(clients[i]), 200) << i;
    }
    EXPECT_EQ(server.Child().Wait(), 0) << server.Log();
}

TEST(Stop, AClientTakenInAtTheStopHasTheWholeGraceForItsRequest) {
    Server server({});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // While the server cannot run, the kernel completes the handshake: at
    // the stop the connection is taken in from the backlog, nothing sent yet.
    server.Child().Signal(SIGSTOP);
    LoopbackClient late(server.Port());
    ASSERT_TRUE(late.Connected());
    server.Child().Signal(SIGTERM);
    server.Child().Signal(SIGCONT);
    ASSERT_FALSE(server.Child().WaitFor(std::regex("stopping \\(SIGTERM\\)")).empty());
    // Its client is slow to send, as on a busy machine: longer than a
    // connection idle since before the stop is given, within the stop's grace.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(late.Send(kLookup));
    EXPECT_EQ(StatusOf(late), 200);
    EXPECT_EQ(server.Child().Wait(), 0) << server.Log();
}

TEST(Stop, ARequestNoWorkerTookWithinTheGraceGetsA503) {
    Server server({"--threads", "1", "--stop-grace-ms", "300"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // A connection of the test's own holds the write lock: the one worker
    // waits with one paid lookup, the other waits for the worker.
    DatabaseWriteLock lock(server.Database());
    ASSERT_TRUE(lock.Held());
    LoopbackClient first(server.Port()), second(server.Port());
    ASSERT_TRUE(first.Send(kPaidLookup));
    ASSERT_TRUE(second.Send(kPaidLookup));

    server.Child().Signal(SIGTERM);
    // The grace passes with the lock held; the request still waiting gets a
    // 503 (nothing of it was done). Before, it was closed without a word.
    EXPECT_FALSE(server.Child().WaitFor(std::regex(" - http-503\n")).empty()) << server.Log();
    lock.Release();
    std::vector<int> statuses = {StatusOf(first, 20.0), StatusOf(second, 20.0)};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 503}));
    EXPECT_EQ(server.Child().Wait(), 0) << server.Log();
}

}  // namespace
