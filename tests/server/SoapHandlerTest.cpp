// SPDX-License-Identifier: GPL-3.0-or-later
// The protocol handler without sockets: request bytes in, the answer's bytes,
// whether to drain the client, and the log's outcome out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FailingStore.h"
#include "RequestFraming.h"
#include "ServerTestSupport.h"
#include "SoapHandler.h"
#include "SqliteStore.h"

using namespace kovra::server;
using namespace kovra::test;

namespace {

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The status of the final answer, past an interim 100 Continue.
int FinalStatus(const std::string& answer) {
    return HttpStatus(answer.starts_with(kContinue) ? answer.substr(sizeof kContinue - 1) : answer);
}

SoapResult HandleWith(SoapHandler& handler, const std::string& request) {
    return handler.Handle(request, ScanHead(request, ServerOptions().maxRequestBytes));
}

std::string Envelope(const std::string& str, const std::string& ver = "1.0") {
    return QueryEnvelope(str, ver, ChecksumOf(str));
}

// The request up to where marker begins.
std::string CutBefore(const std::string& request, const std::string& marker) {
    return request.substr(0, request.find(marker));
}

// A valid request whose Query element carries 100 attributes.
std::string AttributeFlood() {
    std::string body = Envelope("H6WQ3K9MLD");
    std::string attributes;
    for (int i = 0; i < 100; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    return Post("/info.asmx", body.insert(body.find("<ns1:Query") + 10, attributes));
}

struct HandlerCase {
    const char* name;
    std::string request;
    int status;  // 0: no answer at all
    const char* outcome;
    const char* kind;
    bool linger;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class SoapHandlerTest : public testing::TestWithParam<HandlerCase> {
protected:
    void SetUp() override {
        std::string error;
        m_store = SqliteStore::Open(m_dir.File("kovra-server.db"), &error);
        ASSERT_TRUE(m_store) << error;
        m_handler = SoapHandler::Create(*m_store, ServerOptions(), &error);
        ASSERT_TRUE(m_handler) << error;
    }

    TempDir m_dir;
    std::unique_ptr<SqliteStore> m_store;
    std::unique_ptr<SoapHandler> m_handler;
};

TEST_P(SoapHandlerTest, AnswersWithoutASocket) {
    const HandlerCase& c = GetParam();
    const SoapResult result = HandleWith(*m_handler, c.request);
    EXPECT_EQ(FinalStatus(result.answer), c.status) << result.answer;
    // An interim answer is the connection's to send, when a body is due.
    EXPECT_FALSE(result.answer.starts_with(kContinue)) << result.answer;
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_STREQ(result.kind, c.kind);
    EXPECT_EQ(result.linger, c.linger);
    EXPECT_FALSE(result.databaseFailed);
    // The same handler serves the next request as if it were the first.
    const SoapResult next = HandleWith(*m_handler, Post("/info.asmx", Envelope("H6WQ3K9MLD")));
    EXPECT_EQ(HttpStatus(next.answer), 200) << next.answer;
    EXPECT_EQ(next.outcome, "answered");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoapHandlerTest,
    testing::Values(
        HandlerCase{"Answered", Post("/info.asmx", Envelope("H6WQ3K9MLD")), 200, "answered",
                    "serial-new", false},
        HandlerCase{"WrongVersion", Post("/info.asmx", Envelope("H6WQ3K9MLD", "2.0")), 400,
                    "fault-version", "serial-new", false},
        HandlerCase{"ExpectContinue",
                    Post("/info.asmx", Envelope("353325060000001"), "Expect: 100-continue\r\n"),
                    200, "answered", "imei", false},
        HandlerCase{"UnknownPath", Post("/other", Envelope("H6WQ3K9MLD")), 404, "http-404", "-",
                    true},
        HandlerCase{"Get", "GET /info.asmx HTTP/1.1\r\nHost: x\r\n\r\n", 405, "http-405", "-",
                    true},
        HandlerCase{"NotSoap", Post("/info.asmx", "hello, world"), 400, "malformed", "-", true},
        // Counted from the framing the loop passes along, before any parsing.
        HandlerCase{"TooMuchMarkup", AttributeFlood(), 400, "http-400", "-", true},
        HandlerCase{"TooLarge",
                    "POST /info.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n", 413,
                    "http-413", "-", true},
        // Refused from the head, before the runtime could frame the request
        // otherwise than the loop did.
        HandlerCase{"NoHttpVersion", "POST /info.asmx\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
                    400, "http-400", "-", true},
        HandlerCase{"TwoLengths",
                    "POST /info.asmx HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n"
                    "\r\nabc",
                    400, "http-400", "-", true},
        HandlerCase{"HeadOverTheAllowance",
                    "POST /info.asmx HTTP/1.1\r\nHost: " + std::string(kHeadAllowance, 'a'), 431,
                    "http-431", "-", true},
        // The runtime would answer 100 Continue before its 413.
        HandlerCase{"ExpectForABodyOverTheCap",
                    "POST /info.asmx HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                    "Content-Length: 9000\r\n\r\n",
                    413, "http-413", "-", true},
        // The client ended its side in the middle of the body: nothing to
        // answer, but the log says so.
        HandlerCase{"CutOff", CutBefore(Post("/info.asmx", Envelope("H6WQ3K9MLD")), "</ns1:Query>"),
                    0, "incomplete", "-", true},
        // A connection that sent nothing gets no answer and no log line.
        HandlerCase{"Nothing", "", 0, "", "-", false}),
    [](const auto& info) { return info.param.name; });

TEST(SoapHandler, RendersHttpErrorsAsHttpAnswers) {
    TempDir dir;
    std::string error;
    auto store = SqliteStore::Open(dir.File("kovra-server.db"), &error);
    ASSERT_TRUE(store) << error;
    auto handler = SoapHandler::Create(*store, ServerOptions(), &error);
    ASSERT_TRUE(handler) << error;
    // An HTTP status line, not the CGI "Status:" the runtime writes without a socket.
    const std::string timeout = handler->HttpError(408);
    EXPECT_EQ(timeout.rfind("HTTP/1.1 408 ", 0), 0u) << timeout;
}

TEST(SoapHandler, ReportsTheDatabaseFaultAsAFlag) {
    FailingStore store(FailingStore::Tac);
    std::string error;
    auto handler = SoapHandler::Create(store, ServerOptions(), &error);
    ASSERT_TRUE(handler) << error;
    const SoapResult failed = HandleWith(*handler, Post("/info.asmx", Envelope("013327001234568")));
    EXPECT_TRUE(failed.databaseFailed);
    EXPECT_EQ(failed.outcome, "fault-database");
    EXPECT_EQ(HttpStatus(failed.answer), 500) << failed.answer;
    // What needs no database still answers, without the flag.
    const SoapResult answered = HandleWith(*handler, Post("/info.asmx", Envelope("H6WQ3K9MLD")));
    EXPECT_FALSE(answered.databaseFailed);
    EXPECT_EQ(answered.outcome, "answered");
}

}  // namespace
