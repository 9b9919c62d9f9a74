// SPDX-License-Identifier: GPL-3.0-or-later
// Every way a lookup can fail ends with a nonzero result: connections that
// cannot be made or end early, HTTP statuses, bodies that hold no answer;
// and nothing a server does can hang the caller, fill its memory or kill it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

const std::string kAnswer = queryResponseAnswer("fine");

struct Failure {
    int result;
    std::string faultString;  // soap_fault_string, "(null)" for none
    std::string faultDetail;  // soap_fault_detail, "(null)" for none
};

Failure queryAt(const std::string& endpoint, infoSoapProxy& proxy) {
    TestRequest request;
    _ns1__QueryResponse response;
    Failure out;
    out.result = proxy.Query(endpoint.c_str(), nullptr, request.get(), &response);
    const char* text = proxy.soap_fault_string();
    const char* detail = proxy.soap_fault_detail();
    out.faultString = text ? text : "(null)";
    out.faultDetail = detail ? detail : "(null)";
    return out;
}

Failure queryAt(const std::string& endpoint) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    Failure out = queryAt(endpoint, proxy);
    proxy.destroy();
    return out;
}

TEST(Failure, ConnectionsThatCannotBeMade) {
    const Failure refused =
        queryAt("http://127.0.0.1:" + std::to_string(closedPort()) + "/info.asmx");
    EXPECT_EQ(refused.result, SOAP_TCP_ERROR);
    EXPECT_EQ(refused.faultDetail, "connect failed in tcp_connect()");

    // What the runtime (2.8.124, built with IPv6) does here: it resolves
    // with getaddrinfo, so the texts are the resolver's and its own
    // "getaddrinfo failed in tcp_connect()".
    const Failure unresolvable = queryAt("http://no-such-host.invalid/info.asmx");
    EXPECT_EQ(unresolvable.result, SOAP_TCP_ERROR);
    EXPECT_EQ(unresolvable.faultDetail, "getaddrinfo failed in tcp_connect()");
}

TEST(Failure, HttpsToAPlainHttpServerFailsWithoutSendingTheRequest) {
    // The server reads what comes and then closes: a plain HTTP service
    // never answers a TLS handshake with one of its own.
    LoopbackHttpServer server(Script{Step::read(1), Step::close()});
    const Failure out =
        queryAt("https://127.0.0.1:" + std::to_string(server.port()) + "/info.asmx");
    EXPECT_EQ(out.result, SOAP_SSL_ERROR);
    // Only a TLS handshake record went out, never the request in the clear.
    const std::string sent = server.request(0, std::chrono::milliseconds(500));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), '\x16');
    EXPECT_EQ(sent.find("POST"), std::string::npos);
    EXPECT_EQ(sent.find("ns1:Query"), std::string::npos);
}

TEST(Failure, AlternativeEndpointsAreTriedWhileConnectingFails) {
    LoopbackHttpServer server(answerWith(kAnswer));
    const std::string endpoints =
        "http://127.0.0.1:" + std::to_string(closedPort()) + "/info.asmx " + server.url();
    EXPECT_EQ(queryAt(endpoints).result, SOAP_OK);
    EXPECT_EQ(server.connections(), 1u);
}

TEST(Failure, ConnectionsThatEndEarly) {
    const std::string partialBody = kAnswer.substr(0, kAnswer.size() - 40);
    struct Case {
        const char* name;
        Script script;
    };
    // A reset can overtake the end of connecting: then connecting fails.
    {
        const int result = lookup({Step::reset()}).result;
        EXPECT_TRUE(result == SOAP_EOF || result == SOAP_TCP_ERROR) << result;
    }
    const Case cases[] = {
        {"closed at once", {Step::close()}},
        {"closed after the request", {Step::readRequest(), Step::close()}},
        {"reset after the request", {Step::readRequest(), Step::reset()}},
        {"closed inside the status line",
         {Step::readRequest(), Step::send("HTTP/1.1 20"), Step::close()}},
        {"closed before Content-Length is reached",
         {Step::readRequest(), Step::send(partialBody), Step::close()}},
        {"reset inside the body", {Step::readRequest(), Step::send(partialBody), Step::reset()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup(c.script).result, SOAP_EOF);
    }

    // What the runtime (2.8.124) does here: when the connection ends inside
    // the header or inside a chunk, it reports the status that it has read
    // (200) rather than the end of the connection (-1).
    const Case statusCases[] = {
        {"closed inside the header",
         {Step::readRequest(), Step::send("HTTP/1.1 200 OK\r\nContent-Le"), Step::close()}},
        {"chunked body cut short",
         {Step::readRequest(),
          Step::send("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n40\r\n<?xml version=\"1.0\"?>"),
          Step::close()}},
    };
    for (const Case& c : statusCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookup(c.script).result, 200);
    }
}

TEST(Failure, HttpStatusesThatAreNotReadOn) {
    struct Case {
        const char* name;
        std::string answer;
        int result;
        std::string faultString, faultDetail;
    };
    // What the runtime (2.8.124) does here: the fault text is "HTTP Error"
    // and the detail the body when there is one (none otherwise), rather
    // than the status line.
    const Case cases[] = {
        {"404 with a page", httpResponse("404 Not Found", "<html>gone</html>", "text/html"), 404,
         "HTTP Error", "<html>gone</html>"},
        {"302 with a Location",
         httpResponse("302 Found", "", "", "Location: http://elsewhere.invalid/info.asmx\r\n"), 302,
         "HTTP Error", "(null)"},
        {"503 without a body", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503,
         "HTTP Error", "(null)"},
        {"401", httpResponse("401 Unauthorized", "no", "text/plain"), 401, "HTTP Error", "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = lookupAnswer(c.answer, [&](infoSoapProxy& proxy, _ns1__QueryResponse&) {
            const char* text = proxy.soap_fault_string();
            const char* detail = proxy.soap_fault_detail();
            EXPECT_EQ(std::string(text ? text : "(null)"), c.faultString);
            EXPECT_EQ(std::string(detail ? detail : "(null)"), c.faultDetail);
        });
        EXPECT_EQ(out.result, c.result);
    }
}

TEST(Failure, ARedirectIsNotFollowed) {
    LoopbackHttpServer server(
        answerWith(httpResponse("302 Found", "", "", "Location: http://elsewhere.invalid/x\r\n")));
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    EXPECT_EQ(queryAt(server.url(), proxy).result, 302);
    EXPECT_EQ(server.connections(), 1u);
    // The Location is kept in the context, the proxy's endpoint is not changed.
    EXPECT_STREQ(proxy.soap->endpoint, "http://elsewhere.invalid/x");
    proxy.destroy();
}

TEST(Failure, AnswersThatHoldNoQueryResponse) {
    struct Case {
        const char* name;
        std::string answer;
        int result;
    };
    const Case cases[] = {
        // A Body without a child: the runtime would take it for success.
        {"empty Body", httpResponse("200 OK", soap12Envelope("")), SOAP_NO_TAG},
        {"empty Body in a 500", httpResponse("500 Internal Server Error", soap12Envelope("")), 500},
        // What the runtime (2.8.124) does in the rows below: it returns
        // the HTTP status instead of the codes 3 (foreign Body child), 31
        // (gzip), 47 (UTF-16 byte-order mark) and 14 (empty body), and a
        // tag mismatch (3) instead of the status for an HTML page in a 200.
        {"foreign Body child", httpResponse("200 OK", soap12Envelope("<ns1:Other>x</ns1:Other>")),
         200},
        {"foreign Body child in a 500",
         httpResponse("500 Internal Server Error", soap12Envelope("<ns1:Other/>")), 500},
        {"gzip",
         httpResponse("200 OK", "\x1f\x8b\x08\x00\x00\x00\x00\x00", "application/soap+xml",
                      "Content-Encoding: gzip\r\n"),
         200},
        {"deflate",
         httpResponse("200 OK", "\x78\x9c\x03\x00", "application/soap+xml",
                      "Content-Encoding: deflate\r\n"),
         200},
        {"UTF-16 byte-order mark", httpResponse("200 OK", std::string("\xFF\xFE<\0?\0", 6)), 200},
        {"empty body", httpResponse("200 OK", ""), 200},
        {"no body announced", "HTTP/1.1 200 OK\r\n\r\n", 200},
        {"HTML page", httpResponse("200 OK", "<html><body>hi</body></html>", "text/html"),
         SOAP_TAG_MISMATCH},
        {"plain text", httpResponse("200 OK", "hello", "text/plain"), 200},
        {"HTML page in a 500", httpResponse("500 Internal Server Error", "<html/>", "text/html"),
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookupAnswer(c.answer).result, c.result);
    }
}

TEST(Failure, AnswerFormsThatAreReadOn) {
    const std::string envelope = soap12Envelope(
        "<ns1:QueryResponse><ns1:QueryResult>on</ns1:QueryResult></ns1:QueryResponse>");
    std::string chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nTransfer-Encoding: "
        "chunked\r\n\r\n";
    for (std::size_t at = 0; at < envelope.size(); at += 100) {
        const std::string piece = envelope.substr(at, 100);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"chunked", chunked},
        {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + httpResponse("200 OK", envelope)},
        {"201", httpResponse("201 Created", envelope)},
        {"HTTP/1.0 without length, ended by close",
         "HTTP/1.0 200 OK\r\nContent-Type: application/soap+xml\r\n\r\n" + envelope},
        {"folded header line",
         "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml;\r\n "
         "charset=utf-8\r\nContent-Length: " +
             std::to_string(envelope.size()) + "\r\n\r\n" + envelope},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = lookupAnswer(c.answer);
        EXPECT_EQ(out.result, SOAP_OK);
        EXPECT_EQ(out.text, "on");
    }
}

TEST(Failure, TheProxyStaysUsableAfterAFailure) {
    LoopbackHttpServer server(std::vector<Script>{{Step::readRequest(), Step::reset()},
                                                  answerWith(httpResponse("404 Not Found", "x")),
                                                  answerWith(kAnswer)});
    const std::string endpoint = server.url();  // kept by the proxy
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    EXPECT_EQ(queryAt(endpoint, proxy).result, SOAP_EOF);
    EXPECT_EQ(queryAt(endpoint, proxy).result, 404);
    TestRequest request;
    _ns1__QueryResponse response;
    ASSERT_EQ(proxy.Query(request.get(), &response), SOAP_OK);
    ASSERT_NE(response.QueryResult, nullptr);
    EXPECT_EQ(*response.QueryResult, "fine");
    proxy.destroy();
}

// The bounds that the proxy sets, and that reset keeps.
TEST(Bounds, SettingsOfEveryProxy) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new" : "after reset");
        struct soap* soap = proxy.soap;
        EXPECT_EQ(soap->connect_timeout, 10);
        EXPECT_EQ(soap->transfer_timeout, 30);
        EXPECT_EQ(soap->socket_flags, MSG_NOSIGNAL);
        EXPECT_EQ(soap->recv_maxlength, 256u * 1024u);
        EXPECT_EQ(soap->maxlevel, kMaxAnswerDepth);
        EXPECT_EQ(soap->maxlength, kMaxAnswerString);
        EXPECT_EQ(soap->maxoccurs, kMaxAnswerOccurs);
        proxy.reset();
    }
}

// The whole call is bounded by transfer_timeout; these tests use a short
// one. clientHungUp shows that the proxy gave up by itself, before the
// server did.
Failure boundedLookup(LoopbackHttpServer& server, int transferTimeout, std::size_t requestBytes = 0,
                      bool* serverStillBusy = nullptr) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    proxy.soap->transfer_timeout = transferTimeout;
    TestRequest request;
    if (requestBytes) request.key = std::string(requestBytes, 'k');
    _ns1__QueryResponse response;
    const std::string endpoint = server.url();
    Failure out;
    out.result = proxy.Query(endpoint.c_str(), nullptr, request.get(), &response);
    if (serverStillBusy) *serverStillBusy = !server.ended();
    proxy.destroy();
    return out;
}

TEST(Bounds, ASilentServerCannotHoldTheCall) {
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    EXPECT_EQ(boundedLookup(server, -200000).result, SOAP_EOF);
    EXPECT_TRUE(server.clientHungUp());
}

// A child forked while a call runs (as the picture reader forks) holds the
// call's socket too: giving up must still end the connection for the
// server, not leave that to the child's end.
TEST(Bounds, GivingUpEndsTheConnectionWhileAForkedChildHoldsTheSocket) {
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    Failure failure;
    std::thread call([&] { failure = boundedLookup(server, -600000); });
    for (int i = 0; i < 500 && server.connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t child = server.connections() == 1 ? ::fork() : -1;
    if (child == 0) {
        ::pause();  // until killed below
        ::_exit(0);
    }
    call.join();
    ASSERT_GT(child, 0) << "the call's connection never came, or no fork";
    EXPECT_EQ(failure.result, SOAP_EOF);
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(3)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(Bounds, AServerThatAcceptsAndNeverReadsCannotHoldTheCall) {
    // A request far larger than the socket buffers: sending blocks.
    // The server cannot see the client go (the request it never reads
    // stands before the client's FIN), so check that it was still stalling
    // when the call returned.
    LoopbackHttpServer server(Script{Step::stall()});
    bool serverStillBusy = false;
    EXPECT_EQ(boundedLookup(server, -300000, 16 * 1024 * 1024, &serverStillBusy).result, SOAP_EOF);
    EXPECT_TRUE(serverStillBusy);
}

TEST(Bounds, ATricklingServerCannotHoldTheCall) {
    // One byte every 20 ms: a wait per byte would never time out; the
    // whole call must.
    LoopbackHttpServer server(
        Script{Step::readRequest(), Step::trickle(kAnswer, std::chrono::milliseconds(20))});
    EXPECT_EQ(boundedLookup(server, -300000).result, SOAP_EOF);
    EXPECT_TRUE(server.clientHungUp());
}

// A loopback listener whose queue is full and that never accepts: the
// system drops further connection requests, so connecting to it waits.
class FullListener {
public:
    FullListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_fd, 0) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        for (int i = 0; i < 4; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fillers.push_back(c);
        }
        m_port = ntohs(addr.sin_port);
    }
    ~FullListener() {
        for (int c : m_fillers) ::close(c);
        ::close(m_fd);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    // 0 when it could not be set up.
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

TEST(Bounds, ConnectingIsBounded) {
    const FullListener full;
    ASSERT_GT(full.Port(), 0);
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    proxy.soap->connect_timeout = -200000;
    const Failure out =
        queryAt("http://127.0.0.1:" + std::to_string(full.Port()) + "/info.asmx", proxy);
    EXPECT_EQ(out.result, SOAP_TCP_ERROR);
    proxy.destroy();
}

// A connect cut by its bound reads the same whoever connects: the proxy
// itself for http:// (a send time-out on the socket bounds a blocking
// connect), the runtime for https:// (non-blocking connect and select).
// Lookup's words for it ("time-out: no connection within") go by the text.
TEST(Bounds, AConnectCutByItsBoundSaysTimeout) {
    const FullListener full;
    ASSERT_GT(full.Port(), 0);
    const std::string authority = "127.0.0.1:" + std::to_string(full.Port());
    struct Case {
        const char* name;
        std::string endpoint;
        int connectTimeout;
        int transferTimeout;
    };
    const Case cases[] = {
        {"http, the connect bound", "http://" + authority + "/info.asmx", -200000, 30},
        {"http, the call's bound is shorter", "http://" + authority + "/info.asmx", 10, -200000},
        {"https, the connect bound", "https://" + authority + "/info.asmx", -200000, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        proxy.soap->connect_timeout = c.connectTimeout;
        proxy.soap->transfer_timeout = c.transferTimeout;
        const Failure out = queryAt(c.endpoint, proxy);
        EXPECT_EQ(out.result, SOAP_TCP_ERROR);
        EXPECT_EQ(out.faultString, "Timeout");
        EXPECT_EQ(out.faultDetail, "connect failed in tcp_connect()");
        proxy.destroy();
    }
}

TEST(Bounds, APeerThatHangsUpWhileTheRequestIsSentGivesAnError) {
    // Without MSG_NOSIGNAL the second send after the hang-up raises SIGPIPE,
    // whose default action ends the process.
    struct sigaction previous {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, &previous);
    struct Case {
        const char* name;
        Script script;
    };
    const Case cases[] = {
        {"closed after a half-close", {Step::read(4096), Step::halfClose(), Step::close()}},
        {"reset", {Step::read(4096), Step::reset()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(c.script);
        const int result = boundedLookup(server, 10, 8 * 1024 * 1024).result;
        EXPECT_TRUE(result == SOAP_EOF || result == SOAP_TCP_ERROR) << result;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
}

// An answer holds a few KB; more than 256 KiB is refused, however it is
// made up, before it is read whole.
TEST(Bounds, AnswersAreCappedAt256KiB) {
    auto envelope = [](std::size_t padding, const std::string& envelopeAttributes = {}) {
        std::string content = "<ns1:QueryResult>ok</ns1:QueryResult>";
        for (std::size_t i = 0; i < padding; ++i) content += "<ns1:pad>0123456789</ns1:pad>";
        std::string out = soap12Envelope("<ns1:QueryResponse>" + content + "</ns1:QueryResponse>");
        out.insert(out.find("<SOAP-ENV:Envelope ") + 19, envelopeAttributes);
        return out;
    };
    auto chunked = [](const std::string& body) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" +
               std::string(size) + body + "\r\n0\r\n\r\n";
    };
    std::string declarations;
    for (int i = 0; i < 12000; ++i)
        declarations += "xmlns:p" + std::to_string(i) + "=\"urn:p" + std::to_string(i) + "\" ";

    const std::string small = envelope(6000);   // about 170 KiB
    const std::string large = envelope(10000);  // about 290 KiB
    ASSERT_LT(small.size(), kMaxAnswerBytes - 1024);
    ASSERT_GT(large.size(), kMaxAnswerBytes);
    const Outcome fits = lookupAnswer(httpResponse("200 OK", small));
    EXPECT_EQ(fits.result, SOAP_OK);
    EXPECT_EQ(fits.text, "ok");

    struct Case {
        const char* name;
        std::string answer;
    };
    const Case cases[] = {
        {"with its length", httpResponse("200 OK", large)},
        {"without a length",
         "HTTP/1.0 200 OK\r\nContent-Type: application/soap+xml\r\n\r\n" + large},
        {"chunked", chunked(large)},
        {"namespace declarations", httpResponse("200 OK", envelope(0, declarations))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result code depends on where the cut falls; the cap is what
        // refuses: without it the same answer is read.
        EXPECT_NE(lookupAnswer(c.answer).result, SOAP_OK);
        const Outcome uncapped = lookupAnswer(
            c.answer, {}, [](infoSoapProxy& proxy) { proxy.soap->recv_maxlength = 0; });
        EXPECT_EQ(uncapped.result, SOAP_OK);
    }
}

// The runtime would take a negative or malformed Content-Length for some
// count and read on, and may allocate what an error answer announces before
// the cap applies: only a decimal count within the cap is let through. The
// runtime then reports the answer's HTTP status.
TEST(Bounds, ContentLengthsOutsideTheCapAreRefused) {
    const std::string body = soap12Envelope(
        "<ns1:QueryResponse><ns1:QueryResult>x</ns1:QueryResult></ns1:QueryResponse>");
    struct Case {
        const char* name;
        std::string status, length;
        int result;
    };
    const Case cases[] = {
        {"negative, with an error status", "372 Odd", "-45", 372},
        {"negative", "200 OK", "-1", 200},
        {"not a number", "200 OK", "12abc", 200},
        {"beyond 64 bits", "200 OK", "99999999999999999999999", 200},
        {"beyond the cap", "200 OK", std::to_string(kMaxAnswerBytes + 1), 200},
        {"beyond the cap, with an error status", "404 Not Found", "300000000", 404},
        {"the right count, blanks around", "200 OK", " " + std::to_string(body.size()) + " ",
         SOAP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer =
            "HTTP/1.1 " + c.status +
            "\r\nContent-Type: application/soap+xml\r\nContent-Length: " + c.length + "\r\n\r\n" +
            body;
        EXPECT_EQ(lookupAnswer(answer).result, c.result);
    }
}

TEST(Bounds, ParseLimits) {
    auto nested = [](int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<ns1:n>";
            close += "</ns1:n>";
        }
        return httpResponse("200 OK", soap12Envelope("<ns1:QueryResponse>" + open + close +
                                                     "<ns1:QueryResult>deep</ns1:QueryResult>"
                                                     "</ns1:QueryResponse>"));
    };
    auto result = [](std::size_t length) { return queryResponseAnswer(std::string(length, 'r')); };
    // Fault subcodes nest, and are read recursively.
    auto subcodes = [](int depth) {
        std::string nest;
        for (int i = 0; i < depth; ++i)
            nest += "<SOAP-ENV:Subcode><SOAP-ENV:Value>ns1:c</SOAP-ENV:Value>";
        for (int i = 0; i < depth; ++i) nest += "</SOAP-ENV:Subcode>";
        return httpResponse("500 Internal Server Error",
                            soap12Envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>"
                                           "SOAP-ENV:Receiver</SOAP-ENV:Value>" +
                                           nest + "</SOAP-ENV:Code></SOAP-ENV:Fault>"));
    };
    struct Case {
        const char* name;
        std::string answer;
        int result;
    };
    const Case cases[] = {
        {"nesting an answer may have", nested(20), SOAP_OK},
        // What the runtime (2.8.124) does here: skipped content is not held
        // to the nesting limit (it is skipped without recursion).
        {"deep nesting in skipped content", nested(1000), SOAP_OK},
        {"subcodes an answer may have", subcodes(5), SOAP_SVR_FAULT},
        // The limit stops the fault's reading; the call then reports the
        // HTTP status, as for any fault it cannot read.
        {"subcodes beyond the limit", subcodes(40), 500},
        {"a long answer text", result(kMaxAnswerString - 1), SOAP_OK},
        {"a text beyond the limit", result(kMaxAnswerString + 1), SOAP_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lookupAnswer(c.answer).result, c.result);
    }
    // Under the runtime's own limit the same fault is read.
    EXPECT_EQ(lookupAnswer(subcodes(40), {},
                           [](infoSoapProxy& proxy) { proxy.soap->maxlevel = SOAP_MAXLEVEL; })
                  .result,
              SOAP_SVR_FAULT);
}

}  // namespace
}  // namespace kovra::test
