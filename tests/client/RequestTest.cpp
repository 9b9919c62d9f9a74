// SPDX-License-Identifier: GPL-3.0-or-later
// The request on the wire: HTTP header lines and SOAP body, byte for byte,
// and where and with which action it goes.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "ServiceEndpoint.h"
#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

// Each expected body is kBodyStart, then one ns1:Query element, then kBodyEnd, compared byte for
// byte; the prefix fixes the XML declaration, the SOAP 1.2 envelope and encoding namespaces, and
// ns1.
const std::string kBodyStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:ns1=\"http://query.belmaro.example/\">"
    "<SOAP-ENV:Body>";
// The closing CRLF belongs to the body, so body.size() counts it and the Content-Length expected
// in each test includes those two bytes.
const std::string kBodyEnd = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// Builds the header lines without the blank line that ends the head; callers either append "\r\n"
// themselves or compare against the header half from splitRequest. The action is written twice, as
// the action parameter of Content-Type and as the quoted SOAPAction.
std::string expectedHeader(const std::string& requestLine, const std::string& host,
                           std::size_t contentLength,
                           const std::string& action = "http://query.belmaro.example/Query") {
    return requestLine + "\r\n" + "Host: " + host + "\r\n" + "User-Agent: gSOAP/2.8\r\n" +
           "Content-Type: application/soap+xml; charset=utf-8; action=\"" + action + "\"\r\n" +
           "Content-Length: " + std::to_string(contentLength) + "\r\n" + "Connection: close\r\n" +
           "SOAPAction: \"" + action + "\"\r\n";
}

// The first two lines of a request.
std::string requestLineAndHost(const std::string& request) {
    // Because expectedHeader puts User-Agent third, cutting there leaves the request line and Host
    // line with their CRLFs; if User-Agent were absent, find gives npos and the whole request
    // comes back.
    return request.substr(0, request.find("User-Agent:"));
}

std::string hostOf(const LoopbackHttpServer& server) {
    // The Host value expected for an endpoint from server.url(), whose port is never 80 and so is
    // always named.
    return "127.0.0.1:" + std::to_string(server.port());
}

// Restores the build's default endpoint after a test that replaced it.
struct EndpointOverride {
    // The override lasts for this object's scope only.
    explicit EndpointOverride(const std::string& endpoint) {
        setServiceEndpointForTesting(endpoint);
    }
    // Runs on scope exit even when an ASSERT leaves the test early; per the seam test below, the
    // empty string moves serviceEndpoint off the override.
    ~EndpointOverride() { setServiceEndpointForTesting(""); }
};

TEST(Request, DefaultQueryPostsExactlyTheseBytes) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    EndpointOverride aim(server.url());
    TestRequest request;
    request.key = "";
    // The checksum field is a signed int, so this bit pattern is sent as 3011454006 - 4294967296 =
    // -1283513290, as the expected body shows.
    request.t = static_cast<int>(0xB37F2436u);
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);

    // No endpoint is given, so the call goes to serviceEndpoint(), which aim has pointed at the
    // loopback server.
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);

    const std::string body = kBodyStart +
                             "<ns1:Query><ns1:str>356938035643809</ns1:str><ns1:key></ns1:key>"
                             "<ns1:ver>1.0</ns1:ver><ns1:t>-1283513290</ns1:t></ns1:Query>" +
                             kBodyEnd;
    // Whole request compared exactly: header, blank line, then body, with Content-Length taken
    // from the expected body's size.
    EXPECT_EQ(
        server.request(),
        expectedHeader("POST /info.asmx HTTP/1.1", hostOf(server), body.size()) + "\r\n" + body);
    // The default endpoint is kept by pointer, not copied.
    EXPECT_EQ(proxy.soap_endpoint, serviceEndpoint());
    proxy.destroy();
}

// Each case names a request, its four members and the single ns1:Query element it must produce;
// std::nullopt stands for an unset string, whose element is left out entirely.
TEST(Request, MembersAreWrittenInOrderEscapedAndOnlyWhenSet) {
    struct Case {
        const char* name;
        std::optional<std::string> str, key, ver;
        int t;
        std::string query;  // the ns1:Query element expected
    };
    const Case cases[] = {
        {"all set", "IMEI", "k", "1.0", 42,
         "<ns1:Query><ns1:str>IMEI</ns1:str><ns1:key>k</ns1:key><ns1:ver>1.0</ns1:ver>"
         "<ns1:t>42</ns1:t></ns1:Query>"},
        {"null key leaves no element", "IMEI", std::nullopt, "1.0", 0,
         "<ns1:Query><ns1:str>IMEI</ns1:str><ns1:ver>1.0</ns1:ver><ns1:t>0</ns1:t></ns1:Query>"},
        {"empty key is an empty element", "IMEI", "", "1.0", 0,
         "<ns1:Query><ns1:str>IMEI</ns1:str><ns1:key></ns1:key><ns1:ver>1.0</ns1:ver>"
         "<ns1:t>0</ns1:t></ns1:Query>"},
        {"all strings null", std::nullopt, std::nullopt, std::nullopt, -1,
         "<ns1:Query><ns1:t>-1</ns1:t></ns1:Query>"},
        {"extreme checksums", "", "", "", INT_MIN,
         "<ns1:Query><ns1:str></ns1:str><ns1:key></ns1:key><ns1:ver></ns1:ver>"
         "<ns1:t>-2147483648</ns1:t></ns1:Query>"},
        {"largest checksum", "x", std::nullopt, std::nullopt, INT_MAX,
         "<ns1:Query><ns1:str>x</ns1:str><ns1:t>2147483647</ns1:t></ns1:Query>"},
        // Markup characters and carriage returns are escaped; tab, quotes and
        // UTF-8 are not. What the runtime (2.8.124) does here: a line feed in
        // element content goes out as it is, not as "&#xA;" (same meaning to
        // any XML reader).
        {"escapes", "a&b<c>d", "\t\"'\r\n", "\xE4\xB8\xAD\xF0\x9F\x98\x80", 7,
         "<ns1:Query><ns1:str>a&amp;b&lt;c&gt;d</ns1:str><ns1:key>\t\"'&#xD;\n</ns1:key>"
         "<ns1:ver>\xE4\xB8\xAD\xF0\x9F\x98\x80</ns1:ver><ns1:t>7</ns1:t></ns1:Query>"},
        // The string ends at its first zero byte.
        {"zero byte ends a string", std::string("ab\0cd", 5), std::nullopt, std::nullopt, 1,
         "<ns1:Query><ns1:str>ab</ns1:str><ns1:t>1</ns1:t></ns1:Query>"},
    };
    // A fresh server and proxy per case, so server.request() holds only that case's request and no
    // endpoint carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
        TestRequest request{c.str, c.key, c.ver, c.t, {}};
        _ns1__QueryResponse response;
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        const std::string endpoint = server.url();
        // EXPECT rather than ASSERT so that one failing case still lets the remaining cases run.
        EXPECT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
        const auto [header, body] = splitRequest(server.request());
        EXPECT_EQ(body, kBodyStart + c.query + kBodyEnd);
        // Counted and sent alike: the Content-Length is the body sent.
        EXPECT_EQ(header, expectedHeader("POST /info.asmx HTTP/1.1", hostOf(server), body.size()));
    }
}

// Both operations go to one endpoint with no SOAPAction given, so identical requests mean QueryDev
// sends the same action and body as Query.
TEST(Request, QueryAndQueryDevSendTheSameBytes) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    const std::string endpoint = server.url();
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    ASSERT_EQ(proxy.QueryDev(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    EXPECT_EQ(server.request(0), server.request(1));
    EXPECT_FALSE(server.request(0).empty());

    // And so do the two wrapper records written on their own.
    std::ostringstream viaQuery, viaQueryDev;
    // The wrapper records are serialized without a connection by pointing the context's output
    // stream at a string stream.
    struct soap* soap = proxy.soap;
    const QueryCall call{request.get()};
    const QueryDevCall devCall{request.get()};
    soap->os = &viaQuery;
    // Each call returns 0 on success, so the || chain is 0 only when begin, put and end all
    // succeed, and it stops at the first failure.
    ASSERT_EQ(soap_begin_send(soap) || soap_put_QueryCall(soap, &call) || soap_end_send(soap), 0);
    soap->os = &viaQueryDev;
    ASSERT_EQ(soap_begin_send(soap) || soap_put_QueryDevCall(soap, &devCall) || soap_end_send(soap),
              0);
    // Cleared again so later sends from this proxy go to the socket, not to a stream that is about
    // to go out of scope.
    soap->os = nullptr;
    EXPECT_EQ(viaQuery.str(), viaQueryDev.str());
    EXPECT_NE(viaQuery.str().find("<ns1:str>356938035643809</ns1:str>"), std::string::npos);

    // A null request writes nothing.
    std::ostringstream none;
    // A wrapper holding a null request pointer still serializes successfully, but no ns1:Query
    // element appears.
    const QueryCall empty{nullptr};
    soap->os = &none;
    ASSERT_EQ(soap_begin_send(soap) || soap_put_QueryCall(soap, &empty) || soap_end_send(soap), 0);
    soap->os = nullptr;
    EXPECT_EQ(none.str().find("ns1:Query"), std::string::npos);
    proxy.destroy();
}

// redirectConnections records the host and port the proxy asked for in asked and connects it to
// the loopback server instead, so unreachable endpoints can be named.
TEST(Request, QueryDevGoesToTheDevelopmentEndpointUntilAnEndpointIsKept) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ConnectTarget asked;
    redirectConnections(proxy, server, &asked);

    // With nothing stored yet, QueryDev targets kDevelopmentEndpoint, localhost:22689, and
    // afterwards the proxy holds that same pointer.
    ASSERT_EQ(proxy.QueryDev(request.get(), &response), SOAP_OK);
    EXPECT_EQ(asked.host, "localhost");
    EXPECT_EQ(asked.port, 22689);
    EXPECT_EQ(proxy.soap_endpoint, kDevelopmentEndpoint);
    EXPECT_EQ(requestLineAndHost(server.request(0)),
              "POST /info.asmx HTTP/1.1\r\nHost: localhost:22689\r\n");

    // QueryDev keeps whatever endpoint an earlier call stored.
    infoSoapProxy other(SOAP_C_UTFSTRING);
    // A second proxy, so its stored endpoint comes only from its own explicit Query call.
    redirectConnections(other, server, &asked);
    ASSERT_EQ(other.Query("http://query.example/x.asmx", nullptr, request.get(), &response),
              SOAP_OK);
    // This is the third request on the server: 0 is the first proxy's QueryDev, 1 is this proxy's
    // Query, 2 is this QueryDev, which reuses query.example.
    ASSERT_EQ(other.QueryDev(request.get(), &response), SOAP_OK);
    EXPECT_EQ(asked.host, "query.example");
    EXPECT_EQ(asked.port, 80);
    // Port 80 is not named in Host.
    EXPECT_EQ(requestLineAndHost(server.request(2)),
              "POST /x.asmx HTTP/1.1\r\nHost: query.example\r\n");
    proxy.destroy();
    other.destroy();
}

TEST(Request, AGivenEndpointIsKeptForLaterCalls) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    // The path given to url() replaces the default /info.asmx in the request line.
    const std::string endpoint = server.url("/a/b.asmx");
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);
    // Pointer equality: the proxy keeps the caller's buffer, so endpoint must outlive every call
    // that uses it.
    EXPECT_EQ(proxy.soap_endpoint, endpoint.c_str());
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requestLineAndHost(server.request(i)),
                  "POST /a/b.asmx HTTP/1.1\r\nHost: " + hostOf(server) + "\r\n");
    }
    proxy.destroy();
}

TEST(Request, AnEndpointWithoutPathPostsToTheRoot) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    const std::string endpoint = server.url("");
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    ASSERT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), &response), SOAP_OK);
    // 17 is the length of "POST / HTTP/1.1\r\n": an endpoint with no path is sent as "/".
    EXPECT_EQ(server.request().substr(0, 17), "POST / HTTP/1.1\r\n");
    proxy.destroy();
}

TEST(Request, AGivenSoapActionServesOneCallOnly) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("ok")));
    const std::string endpoint = server.url();
    TestRequest request;
    _ns1__QueryResponse response;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    // The action is given only to the first call; the second, with no endpoint or action, must
    // fall back to the default Query action.
    ASSERT_EQ(proxy.Query(endpoint.c_str(), "urn:other#Act", request.get(), &response), SOAP_OK);
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);
    const auto [first, firstBody] = splitRequest(server.request(0));
    const auto [second, secondBody] = splitRequest(server.request(1));
    EXPECT_EQ(first, expectedHeader("POST /info.asmx HTTP/1.1", hostOf(server), firstBody.size(),
                                    "urn:other#Act"));
    EXPECT_EQ(second,
              expectedHeader("POST /info.asmx HTTP/1.1", hostOf(server), secondBody.size()));
    proxy.destroy();
}

// A null response pointer makes Query return once the request is written, without reading an
// answer.
TEST(Request, ANullResponseOnlySends) {
    // The server reads the request and waits; the proxy must not wait for it.
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    const std::string endpoint = server.url();
    TestRequest request;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    EXPECT_EQ(proxy.Query(endpoint.c_str(), nullptr, request.get(), nullptr), SOAP_OK);
    EXPECT_NE(server.request().find("</SOAP-ENV:Envelope>\r\n"), std::string::npos);
    // The server saw the client close while it was still waiting, which shows the proxy did not
    // wait for an answer.
    EXPECT_TRUE(server.clientHungUp());
    proxy.destroy();
}

TEST(Request, TheTestSeamKeepsEveryEndpointItWasGiven) {
    setServiceEndpointForTesting("http://127.0.0.1:1/first.asmx");
    // The pointer is taken before the endpoint is replaced, to check that it still reads the first
    // string afterwards.
    const char* first = serviceEndpoint();
    setServiceEndpointForTesting("http://127.0.0.1:2/second.asmx");
    EXPECT_STREQ(first, "http://127.0.0.1:1/first.asmx");
    EXPECT_STREQ(serviceEndpoint(), "http://127.0.0.1:2/second.asmx");
    // Setting "" leaves the override; the check only asserts that the last override is gone.
    setServiceEndpointForTesting("");
    EXPECT_STRNE(serviceEndpoint(), "http://127.0.0.1:2/second.asmx");
}

}  // namespace
}  // namespace kovra::test
