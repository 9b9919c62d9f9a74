// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a process under clients that hold connections: stalled
// heads, trickled bodies, requests that never finish, more connections than
// the caps allow (from one peer, of one prefix, in all, under a small
// descriptor limit), and bodies announced with "Expect: 100-continue". Time
// bounds here are generous limits on hangs, not speed targets (bench/server
// measures those).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "stdsoap2.h"

using namespace kovra::test;
using Clock = std::chrono::steady_clock;

namespace {

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The server's folder: a base of its own, made before the server and
// removed after it.
struct Folder {
    TempDir dir;
};

// kovra-server on a fresh database of its own, with further arguments.
class Server : private Folder, public ServerProcess {
public:
    explicit Server(const std::vector<std::string>& args, ChildOptions options = {})
        : ServerProcess(KOVRA_SERVER_EXE, dir.File("kovra.db"), args, std::move(options)) {}
    std::string Database() const { return dir.File("kovra.db"); }
};

using Client = LoopbackClient;

std::string Post(const std::string& body) {
    return "POST /info.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kHalfHead = "POST /info.asmx HTTP/1.1\r\nHost: x\r\n";
const std::string kGoodBody = QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD"));

// A lookup from the given address that reads its answer to the end: the
// server has closed the connection when it returns.
bool RawLookupWorks(const Server& server, const char* from) {
    Client client(server.Port(), from);
    std::string answer;
    return client.Send(Post(kGoodBody)) && client.ReadToEnd(answer, 10.0) &&
           HttpStatus(answer) == 200;
}

bool LookupWorks(const Server& server) {
    return CallService(server.Endpoint(), "H6WQ3K9MLD", std::nullopt, "1.0", std::nullopt, 10).rc ==
           SOAP_OK;
}

std::size_t Count(const std::string& text, const std::regex& pattern) {
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

TEST(SlowClients, StalledHeadsAndTrickledBodiesDoNotHoldTheWorkers) {
    // Two workers: before, two stalled clients were enough to hold them all.
    // The stop's grace is short: the stalled clients are there to the end.
    Server server({"--threads", "2", "--max-peer-connections", "1000", "--stop-grace-ms", "300"});
    ASSERT_GT(server.Port(), 0) << server.Log();

    std::vector<Client> stalled;
    for (int i = 0; i < 300; ++i) {
        stalled.emplace_back(server.Port());
        ASSERT_TRUE(stalled.back().Connected());
        stalled.back().Send(kHalfHead);
    }
    // Whole heads, then their bodies one byte at a time.
    std::vector<Client> tricklers;
    const std::string body = kGoodBody;
    for (int i = 0; i < 16; ++i) {
        tricklers.emplace_back(server.Port());
        tricklers.back().Send("POST /info.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (std::size_t at = 0; !done && at < body.size(); ++at) {
            for (auto& c : tricklers) c.Send(body.substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        EXPECT_TRUE(LookupWorks(server)) << server.Log();
        EXPECT_LT(SecondsSince(start), 5.0);
    }
    done = true;
    trickle.join();

    // The stop's grace is short; it does not wait for the stalled clients.
    const auto start = Clock::now();
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_LT(SecondsSince(start), 8.0);
}

struct DeadlineCase {
    const char* name;
    std::string first;    // sent at once
    std::string trickle;  // then one byte each 50 ms, for as long as it lasts
    int status;           // of the answer; 0 for none
};

TEST(SlowClients, AWholeRequestMustArriveWithinTheDeadline) {
    Server server({"--request-timeout-ms", "400"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    const std::string head = "POST /info.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string(kGoodBody.size()) + "\r\n\r\n";
    const std::vector<DeadlineCase> cases = {
        {"HalfHead", kHalfHead, "", 408},
        {"HeadWithoutBody", head, "", 408},
        {"TrickledHead", "", head + kGoodBody, 408},
        {"TrickledBody", head, kGoodBody, 408},
        {"HalfBodyThenSilence", head + kGoodBody.substr(0, 100), "", 408},
        {"NothingAtAll", "", "", 0},
        {"InTwoPartsInTime", head, "", 200},  // the body follows below, within the deadline
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.Port());
        ASSERT_TRUE(client.Connected());
        const auto start = Clock::now();
        client.Send(c.first);
        if (c.status == 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            client.Send(kGoodBody);
        }
        std::size_t next = 0;
        std::string answer;
        EXPECT_TRUE(client.ReadToEnd(answer, 10.0, 50, [&] {
            if (next < c.trickle.size()) client.Send(c.trickle.substr(next++, 1));
        }));
        EXPECT_EQ(HttpStatus(answer), c.status) << answer;
        EXPECT_LT(SecondsSince(start), 5.0);
    }
    server.Stop();
    // One line for each request that timed out; none for the silent connection.
    EXPECT_EQ(Count(server.Log(), std::regex(" 127\\.0\\.0\\.1:\\d+ - http-408\n")), 5u)
        << server.Log();
    EXPECT_EQ(Count(server.Log(), std::regex(" serial-new answered\n")), 1u) << server.Log();
}

// A connection from the address that the server closes at once, unasked.
bool RefusedAtOnce(const Server& server, const char* from) {
    Client c(server.Port(), from);
    std::string answer;
    const auto start = Clock::now();
    return c.Connected() && c.ReadToEnd(answer, 10.0) && answer.empty() &&
           SecondsSince(start) < 5.0;
}

// Whether the server has closed the connection without a word; a bounded
// wait, since it closes it a moment after the event that makes it do so.
bool ClosedUnanswered(Client& client) {
    std::string answer;
    return client.ReadToEnd(answer, 10.0) && answer.empty();
}

// A lookup from the address, tried again for a while: the server sees a
// closed connection end a moment after the client closed it.
bool LookupWorksSoon(const Server& server, const char* from) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (RawLookupWorks(server, from)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(SlowClients, ConnectionsBeyondACapAreClosedAtOnceAndLoggedOncePerPeer) {
    // The deadline is long: a connection that closes soon was refused. The
    // held connections are there to the end: the stop's grace is short.
    Server server({"--max-peer-connections", "4", "--max-connections", "8", "--request-timeout-ms",
                   "60000", "--stop-grace-ms", "300"});
    ASSERT_GT(server.Port(), 0) << server.Log();

    std::vector<Client> held;
    for (int i = 0; i < 4; ++i) held.emplace_back(server.Port(), "127.0.0.2");
    // The lookup's connection comes after the held ones: once it is answered,
    // they have been accepted.
    ASSERT_TRUE(RawLookupWorks(server, "127.0.0.1")) << server.Log();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(RefusedAtOnce(server, "127.0.0.2")) << i;
    EXPECT_TRUE(RawLookupWorks(server, "127.0.0.1")) << "another peer is still served";

    // A closed connection frees its place, for its peer too.
    held[0].Close();
    EXPECT_TRUE(LookupWorksSoon(server, "127.0.0.2"));

    // All eight places taken by connections that asked nothing (three of
    // 127.0.0.2, four of 127.0.0.3, one of 127.0.0.5): a newcomer is served
    // all the same, and each time the oldest of them makes room. Before,
    // every newcomer was refused for as long as they stayed.
    for (int i = 0; i < 4; ++i) held.emplace_back(server.Port(), "127.0.0.3");
    held.emplace_back(server.Port(), "127.0.0.5");
    EXPECT_TRUE(RawLookupWorks(server, "127.0.0.4")) << server.Log();
    EXPECT_TRUE(ClosedUnanswered(held[1]));
    held.emplace_back(server.Port(), "127.0.0.5");  // all eight taken again
    EXPECT_TRUE(RawLookupWorks(server, "127.0.0.1")) << server.Log();
    EXPECT_TRUE(ClosedUnanswered(held[2]));
    // The newest of them is still there and served.
    std::string answer;
    ASSERT_TRUE(held.back().Send(Post(kGoodBody)));
    EXPECT_TRUE(held.back().ReadToEnd(answer, 10.0));
    EXPECT_EQ(HttpStatus(answer), 200) << answer;

    server.Stop();
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.2:\\d+ - refused-peer-limit\n")), 1u) << log;
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.2:\\d+ - closed-for-newer-connection\n")), 1u)
        << log;
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.3:\\d+ - refused")), 0u) << log;
    EXPECT_EQ(Count(log, std::regex("refused-connection-limit")), 0u) << log;
}

TEST(SlowClients, ANewcomerIsRefusedOnlyWhenEveryPlaceHoldsAWholeRequest) {
    Server server({"--threads", "1", "--max-connections", "2", "--request-timeout-ms", "60000"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // A connection of the test's own holds the write lock: the one worker
    // waits with the first paid lookup, the second waits for the worker.
    DatabaseWriteLock lock(server.Database());
    ASSERT_TRUE(lock.Held());
    const std::string paid =
        Post(QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD"), "KOVRA-DEMO-KEY"));
    Client first(server.Port()), second(server.Port());
    ASSERT_TRUE(first.Send(paid));
    ASSERT_TRUE(second.Send(paid));
    // Both places hold whole requests (sent before it connects, so they are
    // in the server's buffers at least): the newcomer is refused.
    Client third(server.Port(), "127.0.0.2");
    EXPECT_TRUE(ClosedUnanswered(third));

    lock.Release();
    for (Client* c : {&first, &second}) {
        std::string answer;
        EXPECT_TRUE(c->ReadToEnd(answer, 20.0));
        EXPECT_EQ(HttpStatus(answer), 200) << answer;
        EXPECT_NE(answer.find("剩余查询次数"), std::string::npos) << answer;
    }
    server.Stop();
    EXPECT_EQ(Count(server.Log(), std::regex(" 127\\.0\\.0\\.2:\\d+ - refused-connection-limit\n")),
              1u)
        << server.Log();
}

TEST(SlowClients, AddressesThatShareAPrefixAreOnePeer) {
    // IPv4 by /24 here, since loopback has all of 127/8; IPv6 peers are
    // grouped the same way, by /64 unless told (ListenersTest: PeerGroup).
    Server server({"--ipv4-peer-prefix", "24", "--max-peer-connections", "2",
                   "--request-timeout-ms", "60000"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    std::vector<Client> held;
    for (int i = 0; i < 2; ++i) held.emplace_back(server.Port(), "127.0.0.2");
    // Another /24 is another peer.
    ASSERT_TRUE(RawLookupWorks(server, "127.0.1.1")) << server.Log();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(RefusedAtOnce(server, "127.0.0.3")) << i;
    held.clear();
    EXPECT_TRUE(LookupWorksSoon(server, "127.0.0.3"));
    server.Stop();
    EXPECT_EQ(Count(server.Log(), std::regex(" 127\\.0\\.0\\.3:\\d+ - refused-peer-limit\n")), 1u)
        << server.Log();
}

TEST(SlowClients, UnderASmallDescriptorLimitTheCapIsWhatIsFreeAndIdleConnectionsMakeWay) {
    // As under `ulimit -n 64`, where before a cap of 16 idle connections
    // refused everyone.
    constexpr int kLimit = 64;
    Server server({"--threads", "2", "--request-timeout-ms", "60000", "--stop-grace-ms", "300"},
                  {.descriptorLimit = kLimit});
    ASSERT_GT(server.Port(), 0) << server.Log();
    // Nothing has been opened since start-up, nor will be before a client
    // comes: what the server found free then is what is free now.
    const auto open = std::distance(std::filesystem::directory_iterator(
                                        "/proc/" + std::to_string(server.Child().Pid()) + "/fd"),
                                    std::filesystem::directory_iterator());
    std::smatch caps;
    const std::string log = server.Log();
    if (std::regex_search(
            log, caps,
            std::regex(
                "connections: at most (\\d+) in all \\((\\d+) descriptors free after start-up\\), "
                "64 from one peer \\(IPv4 /32, IPv6 /64\\)\n"))) {
        const int cap = std::stoi(caps[1]), free = std::stoi(caps[2]);
        EXPECT_EQ(free + open, kLimit);
        EXPECT_LT(cap, free);
        EXPECT_GE(cap, 2) << "one place per worker at least";
    } else {
        ADD_FAILURE() << "no line with the caps: " << log;
    }

    // As many idle connections as there are descriptors, from several
    // addresses: none is refused, the oldest make room, and a lookup is
    // still served.
    std::vector<Client> held;
    const std::string from[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (int i = 0; i < kLimit; ++i) held.emplace_back(server.Port(), from[i % 3].c_str());
    EXPECT_TRUE(RawLookupWorks(server, "127.0.0.1")) << server.Log();
    EXPECT_TRUE(ClosedUnanswered(held.front()));
    std::string answer;
    ASSERT_TRUE(held.back().Send(Post(kGoodBody)));
    EXPECT_TRUE(held.back().ReadToEnd(answer, 10.0));
    EXPECT_EQ(HttpStatus(answer), 200) << answer;
    server.Stop();
    EXPECT_EQ(Count(server.Log(), std::regex("refused")), 0u) << server.Log();
}

TEST(SlowClients, ExpectContinueGetsOneInterimAnswerBeforeTheBody) {
    Server server({});
    ASSERT_GT(server.Port(), 0) << server.Log();
    Client client(server.Port());
    std::string request = Post(kGoodBody);
    const std::string expect = "Expect: 100-continue\r\n";
    request.insert(request.find("Content-Length"), expect);
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    ASSERT_TRUE(client.Send(head));
    // The interim answer comes before the body is sent.
    std::string answer;
    EXPECT_TRUE(client.ReadAtLeast(answer, 25, 10.0));
    EXPECT_EQ(answer, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.Send(kGoodBody));
    EXPECT_TRUE(client.ReadToEnd(answer, 10.0));
    EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.find("100 Continue", 30), std::string::npos) << "only one";
}

struct RefusedBodyCase {
    const char* name;
    std::string head;
    int status;
};

TEST(SlowClients, ExpectContinueForABodyThatWillBeRefusedGetsTheRefusalAtOnce) {
    // The deadline is long: an answer that comes is not the time-out's.
    Server server({"--request-timeout-ms", "60000"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    const std::string head = "POST /info.asmx HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n";
    const RefusedBodyCase cases[] = {
        {"OverTheCap", head + "Content-Length: 9000\r\n\r\n", 413},
        {"NoLength", head + "\r\n", 411},
        {"Chunked", head + "Transfer-Encoding: chunked\r\n\r\n", 411},
    };
    for (const RefusedBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.Port());
        ASSERT_TRUE(client.Send(c.head));
        // The client waits for an answer before it sends a body: the first
        // is the refusal, with no invitation to send it before.
        std::string answer;
        EXPECT_TRUE(client.ReadAtLeast(answer, 12, 10.0));
        EXPECT_EQ(answer, "HTTP/1.1 " + std::to_string(c.status));
    }
}

}  // namespace
