// SPDX-License-Identifier: GPL-3.0-or-later
// The service over loopback, asked with the project's own proxy and with raw
// HTTP: answers, faults, refused paths and methods, malformed requests,
// stalled clients and concurrent spending of credits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Listeners.h"
#include "QueryServer.h"
#include "SeedData.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "stdsoap2.h"

using namespace kovra::server;
using namespace kovra::test;

namespace {

// Each test gets a fresh temporary directory, a log file opened in it, and an in-process server
// with four workers and the demo key on a port the system picks. The server and Db() open the same
// database file, so a test can add keys and read balances while the server runs.
class QueryServerTest : public testing::Test {
protected:
    void SetUp() override { StartServer(4); }

    // Any running server is destroyed first, so a test can restart with another worker count,
    // deadline or stop grace over the same database and log. Port 0 lets the server pick a free
    // port, which Port() reports and m_endpoint is built from. A failed Start returns from this
    // function through ASSERT, leaving m_endpoint as it was.
    void StartServer(int workers, int requestTimeoutMillis = 10'000, int stopGraceMillis = 2'000) {
        m_server.reset();
        ServerOptions options;
        options.port = 0;
        options.databasePath = m_dir.File("kovra-server.db");
        options.workers = workers;
        options.demoKey = true;
        options.requestTimeoutMillis = requestTimeoutMillis;
        options.stopGraceMillis = stopGraceMillis;
        // The server writes to the fixture's own FILE*, so TearDown must not close it while a
        // server still exists.
        options.log = m_log;
        m_server = std::make_unique<QueryServer>(options);
        std::string error;
        ASSERT_TRUE(m_server->Start(&error)) << error;
        m_endpoint = "http://127.0.0.1:" + std::to_string(m_server->Port()) + "/info.asmx";
    }

    void TearDown() override {
        // The server is destroyed before the log is closed, because both use the same FILE*.
        m_server.reset();
        std::fclose(m_log);
    }

    std::string LogText() {
        // Lines still buffered in m_log must be flushed before the separate ifstream can see them
        // in the file.
        std::fflush(m_log);
        std::ifstream in(m_logPath);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Each call opens a new connection of its own. On failure it records a non-fatal expectation
    // and returns null.
    std::unique_ptr<SqliteStore> Db() {
        std::string error;
        auto db = SqliteStore::Open(m_dir.File("kovra-server.db"), &error);
        EXPECT_TRUE(db) << error;
        return db;
    }

    TempDir m_dir;
    // m_dir is declared first, so the directory exists before the path is built and the file is
    // opened: members initialize in declaration order.
    std::string m_logPath = m_dir.File("server.log");
    FILE* m_log = std::fopen(m_logPath.c_str(), "w+");
    std::unique_ptr<QueryServer> m_server;
    std::string m_endpoint;
};

TEST_F(QueryServerTest, ListensOnBothLoopbacksOnOnePort) {
    const auto addresses = m_server->Addresses();
    const std::string port = std::to_string(m_server->Port());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1:" + port), addresses.end());
    // IPv6 may be switched off on a build machine; where ::1 exists it is served.
    if (std::find(addresses.begin(), addresses.end(), "[::1]:" + port) != addresses.end()) {
        const CallResult r =
            CallService("http://[::1]:" + port + "/info.asmx", "H6WQ3K9MLD", std::nullopt);
        EXPECT_EQ(r.rc, SOAP_OK);
    }
}

TEST_F(QueryServerTest, DecodedAnswerWithoutKey) {
    // The serial is written in fullwidth digits, and the answer must echo it in ASCII. No key is
    // given, so this is the free decoded answer.
    const CallResult r = CallService(m_endpoint, "０１３３２７００１２３４５６８", std::nullopt);
    ASSERT_EQ(r.rc, SOAP_OK) << r.fault;
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->rfind("IMEI: 013327001234568\r\n型号: iPhone 5 (A1428)\r\n", 0), 0u)
        << *r.result;
    // Without a key nothing is charged, so the answer has no balance line.
    EXPECT_EQ(r.result->find("剩余查询次数"), std::string::npos);
}

TEST_F(QueryServerTest, PaidAnswerWithTheDemoKey) {
    const CallResult r = CallService(m_endpoint, "H6WQ3K9MLD", std::string(kDemoKey));
    ASSERT_EQ(r.rc, SOAP_OK) << r.fault;
    ASSERT_TRUE(r.result);
    EXPECT_NE(r.result->find("登记型号: iPhone 13 (A2634)\r\n"), std::string::npos);
    EXPECT_NE(r.result->find("激活锁: 开启\r\n"), std::string::npos);
    // One paid lookup leaves kDemoCredits - 1. That number must appear both in the answer text and
    // in the database, read through a separate connection.
    EXPECT_NE(r.result->find("剩余查询次数: " + std::to_string(kDemoCredits - 1)),
              std::string::npos);
    EXPECT_EQ(Db()->Credits(kDemoKey), kDemoCredits - 1);
}

TEST_F(QueryServerTest, FaultsForWrongVersionAndChecksum) {
    // The first two calls differ only in the version: "2.0" is refused with a fault that names the
    // version, and a missing version is refused too. The third call sends a correct version but a
    // wrong checksum, 12345.
    const CallResult version = CallService(m_endpoint, "H6WQ3K9MLD", std::nullopt, "2.0");
    EXPECT_EQ(version.rc, SOAP_CLI_FAULT);
    EXPECT_NE(version.fault.find("版本"), std::string::npos) << version.fault;

    const CallResult noVersion = CallService(m_endpoint, "H6WQ3K9MLD", std::nullopt, std::nullopt);
    EXPECT_EQ(noVersion.rc, SOAP_CLI_FAULT);

    const CallResult checksum =
        CallService(m_endpoint, "H6WQ3K9MLD", std::string(kDemoKey), "1.0", 12345);
    EXPECT_EQ(checksum.rc, SOAP_CLI_FAULT);
    EXPECT_NE(checksum.fault.find("校验值"), std::string::npos) << checksum.fault;
    EXPECT_EQ(Db()->Credits(kDemoKey), kDemoCredits);  // a refused request costs nothing
}

TEST_F(QueryServerTest, LogHasOneLinePerRequestAndNeverTheKey) {
    // The key contains SECRET so that the last check catches it anywhere in the log, whether as a
    // key or as part of one.
    ASSERT_TRUE(Db()->AddKey("LOG-SECRET-7", 2));
    // The three calls give three different outcomes: a paid serial lookup, an IMEI lookup with an
    // unknown key, and a version fault for text that is not a serial.
    CallService(m_endpoint, "H6WQ3K9MLD", "LOG-SECRET-7");
    CallService(m_endpoint, "013327001234568", "WRONG-SECRET");
    CallService(m_endpoint, "garbage", std::nullopt, "9.9");
    m_server->Stop();  // a line is written once its answer is out: wait for all
    const std::string log = LogText();
    // Exactly three lines are expected, one per request. Adding the key through Db() writes
    // nothing to the log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find(" 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find(" serial-new paid\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" imei key-invalid\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" unknown fault-version\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST_F(QueryServerTest, UnknownPathThroughTheProxy) {
    const std::string other =
        "http://127.0.0.1:" + std::to_string(m_server->Port()) + "/other.asmx";
    // Through the proxy, the HTTP status of a refused path comes back as the call's return code.
    EXPECT_EQ(CallService(other, "H6WQ3K9MLD", std::nullopt).rc, 404);
}

// Each case is the exact bytes sent and the status expected back. Its name is the test's suffix
// and what PrintTo shows.
struct HttpCase {
    const char* name;
    std::string request;
    int status;
};

// gtest prints a failing case by its name instead of dumping the whole request.
void PrintTo(const HttpCase& c, std::ostream* os) { *os << c.name; }

// This valid envelope has the checksum computed for its own serial. It is the base that the size,
// attribute and nesting cases build on.
const std::string kGood = QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD"));

// The envelope is built with checksum 0, and that 0 inside the t element is then replaced with
// text. The XML stays well formed, but its integer cannot be parsed. The search relies on 0 being
// written exactly as <ns1:t>0<.
std::string BadInteger() {
    std::string body = QueryEnvelope("H6WQ3K9MLD", "1.0", 0);
    const std::string t = "<ns1:t>0<";
    return body.replace(body.find(t), t.size(), "<ns1:t>zero<");
}

// A valid request whose Query element carries 600 attributes.
std::string AttributeFlood() {
    std::string body = kGood;
    std::string attributes;
    for (int i = 0; i < 600; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    // 10 is the length of "<ns1:Query", so the 600 attributes go right after the element name,
    // before anything else in the tag.
    return body.insert(body.find("<ns1:Query") + 10, attributes);
}

std::string Nested(int depth) {
    std::string body = kGood;
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<ns1:x>";
        close += "</ns1:x>";
    }
    // 8 is the length of "</ns1:t>", so depth empty ns1:x elements nest right after the t element.
    // Nested(70), for example, adds 70 start tags and 70 end tags.
    body.insert(body.find("</ns1:t>") + 8, open + close);
    return body;
}

class RawHttp : public QueryServerTest, public testing::WithParamInterface<HttpCase> {};

TEST_P(RawHttp, GetsAnHttpErrorOrFaultAndTheServiceLivesOn) {
    // The bytes go out exactly as built, so heads, lengths and methods that the proxy would never
    // produce reach the server. Each case runs against its own server from SetUp.
    const std::string answer = RawExchange(m_server->Port(), GetParam().request);
    EXPECT_EQ(HttpStatus(answer), GetParam().status) << answer;
    // The server keeps answering.
    EXPECT_EQ(CallService(m_endpoint, "H6WQ3K9MLD", std::nullopt).rc, SOAP_OK);
}

// The path must match exactly and case-sensitively, though a query string is ignored. Every method
// except POST gets 405, even one carrying a valid body. Chunked or missing lengths get 411 and
// gzip gets 415. The size cases bracket an 8192-byte body: kGood padded with spaces to 8192 is
// answered, padded to 8193 gets 413.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawHttp,
    testing::Values(
        HttpCase{"ValidPost", Post("/info.asmx", kGood), 200},
        HttpCase{"QueryStringIgnored", Post("/info.asmx?x=1", kGood), 200},
        HttpCase{"UnknownPath", Post("/other", kGood), 404},
        HttpCase{"RootPath", Post("/", kGood), 404},
        HttpCase{"PathCaseDiffers", Post("/INFO.asmx", kGood), 404},
        HttpCase{"Get", "GET /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        HttpCase{"GetWsdl", "GET /info.asmx?wsdl HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        HttpCase{"Head", "HEAD /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        HttpCase{"Options", "OPTIONS /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        HttpCase{"Delete", "DELETE /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        HttpCase{"Put",
                 "PUT /info.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(kGood.size()) + "\r\n\r\n" + kGood,
                 405},
        HttpCase{"NotXml", Post("/info.asmx", "hello, world"), 400},
        HttpCase{"NotAnEnvelope", Post("/info.asmx", "<a><b>c</b></a>"), 400},
        HttpCase{"UnknownOperation",
                 Post("/info.asmx",
                      "<?xml version=\"1.0\"?><e:Envelope "
                      "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><Other/>"
                      "</e:Body></e:Envelope>"),
                 400},
        HttpCase{"BadInteger", Post("/info.asmx", BadInteger()), 400},
        HttpCase{"Chunked",
                 "POST /info.asmx HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                 "\r\n5\r\nhello\r\n0\r\n\r\n",
                 411},
        HttpCase{"Compressed", Post("/info.asmx", kGood, "Content-Encoding: gzip\r\n"), 415},
        HttpCase{"NoLength", "POST /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 411},
        HttpCase{"TooLarge", Post("/info.asmx", std::string(200 * 1024, 'x')), 413},
        HttpCase{"JustOverTheCap",
                 Post("/info.asmx", kGood + std::string(8193 - kGood.size(), ' ')), 413},
        HttpCase{"AtTheCap", Post("/info.asmx", kGood + std::string(8192 - kGood.size(), ' ')),
                 200},
        // Within the cap, but far more markup than any request of ours has:
        // refused before the XML parser, whose cost grows faster than this.
        HttpCase{"AttributeFlood", Post("/info.asmx", AttributeFlood()), 400},
        HttpCase{"DeepNesting", Post("/info.asmx", Nested(70)), 400},
        // What the runtime (2.8.124) does here: unknown elements inside Query
        // are skipped whatever their depth, beyond its maxlevel too; the
        // element count above is what bounds them.
        HttpCase{"DeepUnknownElementsSkipped", Post("/info.asmx", Nested(40)), 200},
        HttpCase{"NotHttp", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400}),
    [](const auto& info) { return info.param.name; });

TEST_F(QueryServerTest, AStalledClientDoesNotBlockTheOthers) {
    // One worker, and a stalled client whose request deadline is far beyond
    // what the lookups below wait: they succeed only because no worker is
    // given a request before it has arrived whole. It is there to the end:
    // the stop's grace is short.
    StartServer(1, 120'000, 300);
    // A client that sends half a request head and then nothing.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // This connects straight to the restarted server's IPv4 loopback port, outside the proxy, so
    // the request can be left unfinished.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(m_server->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The head has no blank line ending it and no Content-Length, so it can never count as arrived
    // whole.
    const char head[] = "POST /info.asmx HTTP/1.1\r\nHost: x\r\n";
    // sizeof head - 1 leaves out the terminating NUL. MSG_NOSIGNAL keeps a connection already
    // closed by the server from raising SIGPIPE in the test.
    ASSERT_GT(::send(stalled, head, sizeof head - 1, MSG_NOSIGNAL), 0);

    // Three lookups in turn, all served by the single worker while the stalled connection stays
    // open.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CallService(m_endpoint, "H6WQ3K9MLD", std::nullopt, "1.0", std::nullopt, 10).rc,
                  SOAP_OK);
    }
    // Stopping does not wait for the stalled client's time-out either.
    m_server->Stop();
    char byte;
    // recv gives 0 on an orderly close or -1 on a reset; either shows that Stop closed the
    // connection within its 300 ms grace.
    EXPECT_LE(::recv(stalled, &byte, 1, 0), 0);  // the server let go of it
    ::close(stalled);
}

// A run of `lookups` lookups made at once with one key that starts with `credits` credits.
struct SpendCase {
    int lookups;
    int credits;
};

void PrintTo(const SpendCase& c, std::ostream* os) {
    *os << c.lookups << " lookups, " << c.credits << " credits";
}

class ConcurrentSpending : public QueryServerTest, public testing::WithParamInterface<SpendCase> {};

TEST_P(ConcurrentSpending, SpendsExactlyOneCreditPerPaidLookup) {
    const auto [lookups, credits] = GetParam();
    // All lookups are made at once, with one key, against the fixture's four-worker server, so
    // their spends race inside the server.
    ASSERT_TRUE(Db()->AddKey("RACE", credits));
    std::vector<CallResult> results(static_cast<std::size_t>(lookups));
    std::vector<std::thread> threads;
    for (int i = 0; i < lookups; ++i) {
        // Each thread writes only its own slot of results. The vector is sized before any thread
        // starts, so its storage never moves and no locking is needed.
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                CallService(m_endpoint, "353325060000001", std::string("RACE"));
        });
    }
    for (auto& t : threads) t.join();

    // For 16 lookups on 5 credits, 5 are paid and 11 must see the exhausted message. For 12
    // lookups on 40 credits, all 12 are paid.
    const int paid = std::min(lookups, credits);
    std::vector<int> remaining;
    int exhausted = 0;
    for (const CallResult& r : results) {
        ASSERT_EQ(r.rc, SOAP_OK) << r.fault;
        ASSERT_TRUE(r.result);
        // A paid answer carries the balance left after its own spend. An answer that is neither
        // paid nor exhausted counts toward neither and fails the size checks below.
        const auto at = r.result->find("剩余查询次数: ");
        if (at != std::string::npos) {
            remaining.push_back(
                std::stoi(r.result->substr(at + std::string("剩余查询次数: ").size())));
        } else if (r.result->find("查询密钥的次数已用完") != std::string::npos) {
            ++exhausted;
        }
    }
    ASSERT_EQ(static_cast<int>(remaining.size()), paid);
    EXPECT_EQ(exhausted, lookups - paid);
    // Every paid lookup saw a different balance: no credit was spent twice.
    std::sort(remaining.begin(), remaining.end());
    // With 5 credits and 5 paid, the sorted balances must be exactly 0, 1, 2, 3, 4, that is
    // credits - paid + i.
    for (int i = 0; i < paid; ++i)
        EXPECT_EQ(remaining[static_cast<std::size_t>(i)], credits - paid + i);
    // The stored balance must match the answers: 5 credits and 5 paid leave 0, and 40 credits and
    // 12 paid leave 28.
    EXPECT_EQ(Db()->Credits("RACE"), credits - paid);
}

// 16 on 5 runs out during the race, 12 on 40 never runs out, and 8 on 8 spends exactly the last
// credit.
INSTANTIATE_TEST_SUITE_P(Cases, ConcurrentSpending,
                         testing::Values(SpendCase{16, 5}, SpendCase{12, 40}, SpendCase{8, 8}),
                         [](const auto& info) {
                             // Gives names such as 16Lookups5Credits.
                             return std::to_string(info.param.lookups) + "Lookups" +
                                    std::to_string(info.param.credits) + "Credits";
                         });

// No fixture here: each Start runs on a server made only for that check, with no log.
TEST(QueryServerStart, ReportsWhatStopsIt) {
    TempDir dir;
    ServerOptions options;
    options.port = 0;
    options.log = nullptr;
    // The parent directory does not exist, so the database cannot be opened, and the error must
    // say so.
    options.databasePath = dir.File("no-such-dir/kovra.db");
    std::string error;
    EXPECT_FALSE(QueryServer(options).Start(&error));
    EXPECT_NE(error.find("database"), std::string::npos) << error;

    options.databasePath = dir.File("kovra.db");
    options.listen = {"192.0.2.1"};  // TEST-NET-1: not an address of this machine
    // The error is cleared so that the second check cannot pass on the first message.
    error.clear();
    EXPECT_FALSE(QueryServer(options).Start(&error));
    EXPECT_NE(error.find("192.0.2.1"), std::string::npos) << error;
}

TEST(QueryServerStart, TakesTheWholeDescriptorLimitAndCapsConnectionsUnderWhatIsFree) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    // The soft limit is lowered to at most 256 first, since it may not exceed the hard limit. The
    // check below then shows that Start raised it to the hard limit, rather than finding it there.
    lowered.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    TempDir dir;
    ServerOptions options;
    options.port = 0;
    options.log = nullptr;
    options.databasePath = dir.File("kovra.db");
    QueryServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, limit.rlim_max);
    EXPECT_GT(server.MaxConnections(), 0);
    // What was free once the server had opened all but its connections: the
    // descriptors open now are all there is besides (the server itself and
    // this test, one process), and a reserve stays free beside the cap.
    EXPECT_EQ(static_cast<rlim_t>(server.FreeDescriptors() + OpenDescriptors()), now.rlim_cur);
    EXPECT_LT(server.MaxConnections(), server.FreeDescriptors());
    // However many descriptors are free, the cap never passes 8192.
    EXPECT_LE(server.MaxConnections(), 8192);

    // A cap asked beyond what the descriptors allow is held under them.
    options.maxConnections = 1'000'000'000;
    // This second server starts while the first still runs, on a port of its own, so it finds
    // fewer descriptors free.
    QueryServer asked(options);
    ASSERT_TRUE(asked.Start(&error)) << error;
    EXPECT_LT(static_cast<rlim_t>(asked.MaxConnections()), now.rlim_cur);
    EXPECT_LT(asked.MaxConnections(), asked.FreeDescriptors());
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(QueryServerStart, ABusyPortIsReported) {
    TempDir dir;
    ServerOptions options;
    options.port = 0;
    options.log = nullptr;
    options.databasePath = dir.File("kovra.db");
    QueryServer first(options);
    std::string error;
    ASSERT_TRUE(first.Start(&error)) << error;
    // The second server asks for the port the first still listens on, so its Start must fail and
    // say the port is in use.
    options.port = first.Port();
    EXPECT_FALSE(QueryServer(options).Start(&error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

}  // namespace
