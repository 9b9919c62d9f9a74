// SPDX-License-Identifier: GPL-3.0-or-later
// A call ended from another thread (CallAbort): it returns at once with an
// error, its connection cut, however long the service would keep it; an
// abort that comes first means no connection at all.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "CallAbort.h"
#include "LoopbackHttpServer.h"
#include "ServiceEndpoint.h"
#include "ClientTestSupport.h"
#include "infoSoapProxy.h"

namespace kovra::test {
namespace {

using Clock = std::chrono::steady_clock;

// Where the call waits when the abort comes.
struct AbortCase {
    const char* name;
    Script script;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortTest : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortTest, EndsTheCallAtOnceAndCutsTheConnection) {
    LoopbackHttpServer server(GetParam().script);
    const std::string endpoint = server.url();
    auto abort = std::make_shared<CallAbort>();
    auto call = std::async(std::launch::async, [&] {
        TestRequest request;
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        proxy.set_abort(abort);
        _ns1__QueryResponse response;
        const int result = proxy.Query(endpoint.c_str(), nullptr, request.get(), &response);
        proxy.destroy();
        return result;
    });
    // The connection is there (the request read, or not even that).
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.connections() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(server.connections(), 1U);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    abort->abort();
    // The server stays silent: a call that ignored the abort would end by
    // its own bound of 30 s. A third of it is what only that would exceed.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the call waited on after the abort";
    EXPECT_NE(call.get(), SOAP_OK);
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, AbortTest,
    ::testing::Values(AbortCase{"ForTheAnswer", {Step::readRequest(), Step::silence()}},
                      AbortCase{
                          "InTheMiddleOfTheAnswer",
                          {Step::readRequest(), Step::trickle(queryResponseAnswer("SLOW"),
                                                              std::chrono::milliseconds(20))}},
                      // A server that reads nothing: the request still fits the socket's
                      // buffers, so the call waits for the answer with it unread.
                      AbortCase{"WithTheRequestUnread", {Step::stall()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbortBeforeTheCall, ConnectsNowhere) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    const std::string endpoint = server.url();
    auto abort = std::make_shared<CallAbort>();
    abort->abort();
    TestRequest request;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    proxy.set_abort(abort);
    _ns1__QueryResponse response;
    EXPECT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_EOF);
    proxy.destroy();
    EXPECT_EQ(server.connections(), 0U);
}

TEST(AbortAfterTheCall, LeavesTheAnswerAndTheNextCallFails) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    const std::string endpoint = server.url();
    auto abort = std::make_shared<CallAbort>();
    TestRequest request;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    proxy.set_abort(abort);
    _ns1__QueryResponse response;
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    ASSERT_NE(response.QueryResult, nullptr);
    EXPECT_EQ(*response.QueryResult, "OK");
    // The socket is closed by then: the abort touches no descriptor.
    abort->abort();
    EXPECT_EQ(*response.QueryResult, "OK");
    proxy.destroy();
    EXPECT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_EOF);
    proxy.destroy();
    EXPECT_EQ(server.connections(), 1U);
}

}  // namespace
}  // namespace kovra::test
