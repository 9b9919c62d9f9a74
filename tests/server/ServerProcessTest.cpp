// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a process: start on a free port, answer, stop on SIGTERM;
// request heads refused before the runtime reads them; key administration
// from the command line.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>

#include "ChildProcess.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "stdsoap2.h"

using namespace kovra::test;

namespace {

// Runs the whole cycle twice, once per signal, each time on a fresh database and with --port 0 so
// that the system picks the port; WaitForListening yields that port, and 0 means it never
// listened, so the assertion prints the server's output.
TEST(ServerProcess, StartsAnswersAndStopsOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        // The default addresses: no --listen.
        ChildProcess server(KOVRA_SERVER_EXE, {"--port", "0", "--db", dir.File("kovra.db")});
        const int port = WaitForListening(server);
        ASSERT_NE(port, 0) << server.Output();
        // A nullopt key sends a Query with no key element; the defaults apply otherwise: ver "1.0"
        // and t computed from the string.
        const CallResult r = CallService(EndpointAt(port), "F17QH2XYG5MQ", std::nullopt);
        EXPECT_EQ(r.rc, SOAP_OK) << r.fault;
        // Waits for the log line of this lookup, so the signal arrives only after the answer has
        // been logged; an empty match fails the expectation.
        EXPECT_FALSE(server.WaitFor(std::regex(" serial-old answered\n")).empty());
        server.Signal(sig);
        // Either signal must end the server with exit status 0, as a normal stop.
        EXPECT_EQ(server.Wait(), 0) << server.Output();
        EXPECT_NE(server.Output().find("stopping"), std::string::npos);
    }
}

// One raw request and the status the server must answer it with; name labels the failure trace.
struct HeadCase {
    const char* name;
    std::string request;
    int status;
};

// Every case sends a whole request on a new connection, then shuts its write side; only the head
// differs between cases.
TEST(ServerProcess, HeadsTheRuntimeCouldFrameOtherwiseAreRefused) {
    TempDir dir;
    ServerProcess server(KOVRA_SERVER_EXE, dir.File("kovra.db"));
    ASSERT_TRUE(server.Listening()) << server.Log();
    // The body is a complete Query with a checksum that matches its string, so only the head can
    // decide the status, as the HTTP/1.0 case answering 200 shows.
    const std::string body = QueryEnvelope("H6WQ3K9MLD", "1.0", ChecksumOf("H6WQ3K9MLD"));
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::string line = "POST /info.asmx HTTP/1.1\r\nHost: x\r\n";
    // Before, the first four skipped the size rule and the markup count
    // (the runtime served them, or read another body than the loop waited
    // for), and a head without a version but a body was answered not at all.
    const HeadCase cases[] = {
        {"NoHttpVersion", "POST /info.asmx\r\nHost: x\r\n" + length + "\r\n" + body, 400},
        {"NoHttpVersionCutShort", "POST /info.asmx\r\nHost: x\r\n" + length + "\r\n<?xml", 400},
        {"TwoDifferingLengths", line + "Content-Length: 10\r\n" + length + "\r\n" + body, 400},
        {"TwoEqualLengths", line + length + length + "\r\n" + body, 400},
        {"SignedLength",
         line + "Content-Length: +" + std::to_string(body.size()) + "\r\n\r\n" + body, 400},
        // Before: 400 "请求不是 SOAP 消息".
        {"HeadOverTheAllowance",
         line + "X-Padding: " + std::string(9000, 'a') + "\r\n" + length + "\r\n" + body, 431},
        {"Http10IsServed", "POST /info.asmx HTTP/1.0\r\nHost: x\r\n" + length + "\r\n" + body, 200},
    };
    for (const HeadCase& c : cases) {
        // Names the failing case in any message from this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HttpStatus(RawExchange(server.Port(), c.request)), c.status);
    }
    // Stopping after these requests must still give exit status 0.
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.Log();
    // Five cases expect 400, and the log must hold exactly five " - http-400" lines, so each
    // refusal is logged once and the 431 and 200 cases write no such line.
    const std::regex refused(" - http-400\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), refused), {}), 5) << log;
}

// Adding to an existing key accumulates credits: 7 from the argument, then 3 more through stdin,
// makes 10. The second run's output and the store itself both confirm it.
TEST(ServerProcess, AddsAKeyWithCredits) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    ChildProcess add(KOVRA_SERVER_EXE, {"--add-key", "CLI-KEY-1", "--credits", "7", "--db", db});
    EXPECT_EQ(add.Wait(), 0) << add.Output();
    // A key given as an argument must not appear in the output.
    EXPECT_EQ(add.Output().find("CLI-KEY-1"), std::string::npos);  // not echoed

    ChildProcess again(KOVRA_SERVER_EXE, {"--add-key", "-", "--credits", "3", "--db", db},
                       {.input = "CLI-KEY-1\n"});
    EXPECT_EQ(again.Wait(), 0) << again.Output();
    EXPECT_NE(again.Output().find("10 credits"), std::string::npos) << again.Output();

    std::string error;
    // Reads the database directly once both processes have exited.
    auto store = kovra::server::SqliteStore::Open(db, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->Credits("CLI-KEY-1"), 10);
}

struct PipedKeyCase {
    const char* name;
    const char* input;
};

// Makes gtest print the case by its name rather than as raw bytes.
void PrintTo(const PipedKeyCase& c, std::ostream* os) { *os << c.name; }

class PipedKey : public testing::TestWithParam<PipedKeyCase> {};

// The key is the first line, whatever ends it; a 14-character key fits.
TEST_P(PipedKey, IsItsFirstLineWhateverEndsIt) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    // Every input begins with the same 14-character key. In CrLf and Cr a second line follows that
    // must not join the key, and NoLineEnd has no terminator at all. Every case expects 4 credits
    // on exactly "FOURTEEN-CHARS".
    ChildProcess add(KOVRA_SERVER_EXE, {"--add-key", "-", "--credits", "4", "--db", db},
                     {.input = GetParam().input});
    EXPECT_EQ(add.Wait(), 0) << add.Output();
    std::string error;
    auto store = kovra::server::SqliteStore::Open(db, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->Credits("FOURTEEN-CHARS"), 4);
}

// The lambda turns each case's name into its test name, e.g.
// Cases/PipedKey.IsItsFirstLineWhateverEndsIt/CrLf.
INSTANTIATE_TEST_SUITE_P(Cases, PipedKey,
                         testing::Values(PipedKeyCase{"Lf", "FOURTEEN-CHARS\n"},
                                         PipedKeyCase{"CrLf", "FOURTEEN-CHARS\r\nNEXT\r\n"},
                                         PipedKeyCase{"Cr", "FOURTEEN-CHARS\rNEXT-LINE-KEY\r"},
                                         PipedKeyCase{"NoLineEnd", "FOURTEEN-CHARS"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exit status 2 marks refused input: a 15-character key, one more than fits, and port 99999, above
// 65535, which also prints Usage. --help exits 0 and lists --add-key.
TEST(ServerProcess, RefusesWhatItCannotDo) {
    TempDir dir;
    ChildProcess longKey(KOVRA_SERVER_EXE, {"--add-key", "FIFTEEN-CHARS-X", "--credits", "1",
                                            "--db", dir.File("k.db")});
    EXPECT_EQ(longKey.Wait(), 2);
    ChildProcess usage(KOVRA_SERVER_EXE, {"--port", "99999"});
    EXPECT_EQ(usage.Wait(), 2);
    EXPECT_NE(usage.Output().find("Usage"), std::string::npos);
    ChildProcess help(KOVRA_SERVER_EXE, {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Output().find("--add-key"), std::string::npos);
}

}  // namespace
