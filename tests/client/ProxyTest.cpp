// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy's housekeeping: its settings, destroy and reset, the header and
// fault accessors, closing the socket, printing a fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

const std::string kAnswer = queryResponseAnswer("fine");

TEST(Proxy, ANewProxy) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_NE(proxy.soap, nullptr);
    EXPECT_TRUE(proxy.soap_own);
    EXPECT_EQ(proxy.soap_endpoint, nullptr);
    EXPECT_EQ(proxy.soap->imode, static_cast<soap_mode>(0x02000000));
    EXPECT_EQ(proxy.soap->omode, static_cast<soap_mode>(0x02000000));
    EXPECT_EQ(proxy.soap->version, 2);
    EXPECT_EQ(proxy.soap_header(), nullptr);
    EXPECT_EQ(proxy.soap_fault(), nullptr);

    // Its namespace table has the rows of the global one.
    const Namespace* own = proxy.soap->namespaces;
    ASSERT_NE(own, nullptr);
    ASSERT_NE(own, namespaces);
    std::size_t row = 0;
    for (; namespaces[row].id; ++row) {
        SCOPED_TRACE(namespaces[row].id);
        ASSERT_NE(own[row].id, nullptr);
        EXPECT_STREQ(own[row].id, namespaces[row].id);
        EXPECT_STREQ(own[row].ns, namespaces[row].ns);
        EXPECT_STREQ(own[row].in, namespaces[row].in);
        EXPECT_EQ(own[row].out, nullptr);
    }
    EXPECT_EQ(own[row].id, nullptr);
    EXPECT_EQ(row, 5u);
}

// What the runtime (2.8.124) does: a new context asks for socket buffers of
// 65536 bytes (not one byte more), which it sets with two setsockopt calls
// on every connection, and so fixes buffers the system would let grow. The
// proxy leaves the system's own, new and after a reset, and still answers.
TEST(Proxy, SocketsKeepTheSystemsBuffers) {
    struct soap bare;
    EXPECT_EQ(bare.sndbuf, 64 * 1024);
    EXPECT_EQ(bare.rcvbuf, 64 * 1024);
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new" : "after reset");
        EXPECT_EQ(proxy.soap->sndbuf, 0);
        EXPECT_EQ(proxy.soap->rcvbuf, 0);
        proxy.reset();
    }
    EXPECT_EQ(lookupAnswer(kAnswer).text, "fine");
}

TEST(Proxy, DestroyReleasesWhatTheAnswerLeft) {
    const std::string answer = httpResponse(
        "500 Internal Server Error",
        soap12Envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver"
                       "</SOAP-ENV:Value></SOAP-ENV:Code></SOAP-ENV:Fault>",
                       "<h:a xmlns:h=\"urn:h\"/>"));
    lookupAnswer(answer, [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        EXPECT_NE(proxy.soap_header(), nullptr);
        EXPECT_NE(proxy.soap_fault(), nullptr);
        proxy.destroy();
        EXPECT_EQ(proxy.soap_header(), nullptr);
        EXPECT_EQ(proxy.soap_fault(), nullptr);
    });
}

TEST(Proxy, AHeaderLeftByAnAnswerGoesBackOutUntilItIsDropped) {
    LoopbackHttpServer server(answerWith(httpResponse(
        "200 OK", soap12Envelope("<ns1:QueryResponse/>", "<h:a xmlns:h=\"urn:h\"/>"))));
    const std::string endpoint = server.url();
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);
    proxy.soap_noheader();
    EXPECT_EQ(proxy.soap_header(), nullptr);
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);

    EXPECT_EQ(server.request(0).find("Header"), std::string::npos);
    EXPECT_NE(server.request(1).find("<SOAP-ENV:Header></SOAP-ENV:Header><SOAP-ENV:Body>"),
              std::string::npos);
    EXPECT_EQ(server.request(2).find("Header"), std::string::npos);
    proxy.destroy();
}

TEST(Proxy, RequestsStaySoap12AfterASoap11Answer) {
    const std::string v11 =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:ns1=\"http://query.belmaro.example/\"><SOAP-ENV:Body><ns1:QueryResponse/>"
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    LoopbackHttpServer server(answerWith(httpResponse("200 OK", v11, "text/xml")));
    const std::string endpoint = server.url();
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    EXPECT_EQ(proxy.soap->version, 1);
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);
    EXPECT_EQ(server.request(0), server.request(1));
    proxy.destroy();
}

TEST(Proxy, ResetLeavesAProxyWithoutTheStringMode) {
    LoopbackHttpServer server(answerWith(kAnswer));
    const std::string endpoint = server.url();
    TestRequest request;
    request.str = "\xE4\xB8\xAD";
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    proxy.reset();
    EXPECT_EQ(proxy.soap->imode, 0);
    EXPECT_EQ(proxy.soap->omode, 0);
    EXPECT_EQ(proxy.soap_endpoint, nullptr);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    EXPECT_NE(server.request(0).find("<ns1:str>\xE4\xB8\xAD</ns1:str>"), std::string::npos);
    // Without the mode each byte is a character of its own.
    EXPECT_NE(server.request(1).find("<ns1:str>\xC3\xA4\xC2\xB8\xC2\xAD</ns1:str>"),
              std::string::npos);
    proxy.destroy();
}

TEST(Proxy, FaultOperationsDescribeTheLastCall) {
    // No answer at all: the printing operations make the fault from the code.
    lookup(Script{Step::readRequest(), Step::close()}, [](infoSoapProxy& proxy,
                                                          _ns1__QueryResponse&) {
        EXPECT_EQ(proxy.soap_close_socket(), SOAP_EOF);
        char buffer[1024];
        EXPECT_EQ(proxy.soap_sprint_fault(buffer, sizeof buffer), buffer);
        EXPECT_NE(std::strstr(buffer, "End of file or no input"), nullptr) << buffer;

        std::ostringstream stream;
        proxy.soap_stream_fault(stream);
        EXPECT_NE(stream.str().find("End of file or no input"), std::string::npos) << stream.str();

        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        proxy.soap_print_fault(file);
        std::rewind(file);
        std::vector<char> printed(1024, '\0');
        std::fread(printed.data(), 1, printed.size() - 1, file);
        std::fclose(file);
        EXPECT_NE(std::strstr(printed.data(), "End of file or no input"), nullptr);
    });

    lookupAnswer(httpResponse("404 Not Found", "<p>gone</p>", "text/html"),
                 [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
                     EXPECT_EQ(proxy.soap_close_socket(), 404);
                     EXPECT_STREQ(proxy.soap_fault_detail(), "<p>gone</p>");
                 });

    // After a success there is no fault until one is asked for.
    lookupAnswer(kAnswer, [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        EXPECT_EQ(proxy.soap_fault(), nullptr);
        EXPECT_EQ(proxy.soap_close_socket(), SOAP_OK);
    });
}

// An open connection, as a blocked call would hold it.
int connectTo(infoSoapProxy& proxy, const std::string& endpoint) {
    soap_begin(proxy.soap);
    if (soap_connect(proxy.soap, endpoint.c_str(), nullptr) != SOAP_OK) return SOAP_INVALID_SOCKET;
    return proxy.soap->socket;
}

TEST(Proxy, AForcedCloseForgetsTheSocket) {
    // What the runtime (2.8.124) does here: its own forced close already
    // forgets the handle (the proxy makes sure of it whatever the runtime).
    // A server of its own, ended with the block, so that none of its
    // descriptors is closed while the numbers below are compared.
    {
        LoopbackHttpServer first(Script{Step::silence()});
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        ASSERT_TRUE(soap_valid_socket(connectTo(proxy, first.url())));
        EXPECT_EQ(::soap_force_closesock(proxy.soap), SOAP_OK);
        EXPECT_FALSE(soap_valid_socket(proxy.soap->socket));
        proxy.destroy();
    }

    LoopbackHttpServer server(Script{Step::silence()});
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    const int socket = connectTo(proxy, server.url());
    ASSERT_TRUE(soap_valid_socket(socket));
    // The server's end is taken before the number is freed, so that the
    // server cannot take it.
    for (int i = 0; i < 1000 && server.connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(proxy.soap_force_close_socket(), SOAP_OK);
    EXPECT_FALSE(soap_valid_socket(proxy.soap->socket));
    EXPECT_EQ(proxy.soap_force_close_socket(), SOAP_OK);  // nothing left to close

    // The number is free again; whoever gets it next must keep it.
    const int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(reused, socket);
    proxy.soap_close_socket();
    proxy.destroy();
    proxy.reset();
    EXPECT_NE(::fcntl(reused, F_GETFD), -1);
    ::close(reused);
}

}  // namespace
}  // namespace kovra::test
