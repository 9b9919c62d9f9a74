// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a process under clients that hold connections: stalled
// heads, trickled bodies, requests that never finish, and more connections
// than the caps allow. Time bounds here are generous limits on hangs, not
// speed targets (bench/server measures those).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>
#include <utility>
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
    explicit Server(const std::vector<std::string>& args)
        : ServerProcess(KOVRA_SERVER_EXE, dir.File("kovra.db"), args) {}
};

// A connection to the server from a given loopback address (all of 127/8 is
// this machine), so that tests can be several peers.
class Client {
public:
    Client(int port, const char* from = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { Close(); }
    Client(Client&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Reads until the server closes (true) or the bound passes (false); each
    // quiet interval of stepMillis first calls step, e.g. to trickle a byte.
    bool ReadToEnd(std::string& answer, double boundSeconds, int stepMillis = 50,
                   const std::function<void()>& step = {}) {
        const auto start = Clock::now();
        while (SecondsSince(start) < boundSeconds) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, stepMillis) == 0) {
                if (step) step();
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;  // closed, or reset
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

    // Reads until at least `size` bytes have come; false after the bound.
    bool ReadAtLeast(std::string& answer, std::size_t size, double boundSeconds) {
        const auto start = Clock::now();
        while (answer.size() < size && SecondsSince(start) < boundSeconds) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) == 0) continue;
            char buffer[4096];
            const ssize_t n =
                ::recv(m_fd, buffer, std::min(sizeof buffer, size - answer.size()), 0);
            if (n <= 0) return false;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer.size() >= size;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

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
    Server server({"--threads", "2", "--max-peer-connections", "1000"});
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

TEST(SlowClients, ConnectionsBeyondACapAreClosedAtOnceAndLoggedOncePerPeer) {
    // The deadline is long: a connection that closes soon was refused.
    Server server(
        {"--max-peer-connections", "4", "--max-connections", "8", "--request-timeout-ms", "60000"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    auto refusedAtOnce = [&](const char* from) {
        Client c(server.Port(), from);
        std::string answer;
        const auto start = Clock::now();
        return c.Connected() && c.ReadToEnd(answer, 10.0) && answer.empty() &&
               SecondsSince(start) < 5.0;
    };

    std::vector<Client> held;
    for (int i = 0; i < 4; ++i) held.emplace_back(server.Port(), "127.0.0.2");
    // The lookup's connection comes after the held ones: once it is answered,
    // they have been accepted.
    ASSERT_TRUE(RawLookupWorks(server, "127.0.0.1")) << server.Log();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(refusedAtOnce("127.0.0.2")) << i;
    EXPECT_TRUE(RawLookupWorks(server, "127.0.0.1")) << "another peer is still served";

    // All eight taken: every peer is refused, also one with none open.
    for (int i = 0; i < 4; ++i) held.emplace_back(server.Port(), "127.0.0.3");
    std::string answer;
    Client barrier(server.Port(), "127.0.0.4");  // accepted after the held ones, then refused
    EXPECT_TRUE(barrier.ReadToEnd(answer, 10.0));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(refusedAtOnce("127.0.0.4")) << i;
    EXPECT_FALSE(RawLookupWorks(server, "127.0.0.1"));

    // A closed connection frees its place, for its peer too.
    for (int i = 0; i < 4; ++i) held[static_cast<std::size_t>(i)].Close();
    // (The server sees them end a moment later: a bounded wait.)
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        served = RawLookupWorks(server, "127.0.0.2");
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);

    server.Stop();
    const std::string log = server.Log();
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.2:\\d+ - refused-peer-limit\n")), 1u) << log;
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.4:\\d+ - refused-connection-limit\n")), 1u)
        << log;
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.1:\\d+ - refused-connection-limit\n")), 1u)
        << log;
    EXPECT_EQ(Count(log, std::regex(" 127\\.0\\.0\\.3:\\d+ - refused")), 0u) << log;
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

}  // namespace
