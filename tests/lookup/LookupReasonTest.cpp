// SPDX-License-Identifier: GPL-3.0-or-later
// What a failed lookup says about the proxy's own bounds: an answer that
// outlasts the call's time, exceeds the answer cap or holds a NUL character
// is reported as such, whatever HTTP status came before it. Lookups go to a scripted loopback
// server, with the call's bound shortened so that nothing waits 30 s.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LoopbackHttpServer.h"
#include "Lookup.h"
#include "ServiceEndpoint.h"
#include "infoSoapProxy.h"

namespace kovra::test {
namespace {

using namespace std::chrono_literals;

const std::string kBody = soap12Envelope(
    "<ns1:QueryResponse><ns1:QueryResult>iPhone 12</ns1:QueryResult></ns1:QueryResponse>");

std::string Head(const std::string& lengthLine) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n" + lengthLine +
           "Connection: close\r\n\r\n";
}

// An answer of about 29 bytes per pad, each an element the reader skips.
std::string Padded(int pads) {
    std::string content = "<ns1:QueryResult>ok</ns1:QueryResult>";
    for (int i = 0; i < pads; ++i) content += "<ns1:pad>0123456789</ns1:pad>";
    return soap12Envelope("<ns1:QueryResponse>" + content + "</ns1:QueryResponse>");
}

struct ReasonCase {
    const char* name;
    Script script;
    const char* says;  // the reason begins with it
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class LookupReason : public ::testing::TestWithParam<ReasonCase> {
protected:
    void SetUp() override { setLookupTimeoutForTesting(400ms); }
    void TearDown() override {
        setLookupTimeoutForTesting(0ms);
        setServiceEndpointForTesting("");
    }
};

TEST_P(LookupReason, NamesWhatCutTheCallShort) {
    LoopbackHttpServer server(GetParam().script);
    setServiceEndpointForTesting(server.url());
    const LookupOutcome outcome = RunLookup(MakeLookupRequest(u"353325060000001", u"K3Y"));
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.reason.starts_with(GetParam().says)) << outcome.reason;
}

INSTANTIATE_TEST_SUITE_P(
    ProxyCuts, LookupReason,
    ::testing::Values(
        ReasonCase{"TrickledPastTheBound",
                   {Step::readRequest(),
                    Step::send(Head("Content-Length: " + std::to_string(kBody.size()) + "\r\n")),
                    Step::trickle(kBody, 20ms)},
                   "time-out: no complete answer within 0.4 s"},
        ReasonCase{
            "SilentAfterTheHead",
            {Step::readRequest(), Step::send(Head("Content-Length: 400\r\n")), Step::silence()},
            "time-out: no complete answer within 0.4 s"},
        ReasonCase{"AnnouncesAHundredMegabytes",
                   answerWith(Head("Content-Length: 104857600\r\n") + kBody),
                   "the answer is larger than 256 KiB"},
        ReasonCase{"AnnouncesANegativeLength", answerWith(Head("Content-Length: -1\r\n") + kBody),
                   "the answer's Content-Length is not a length"},
        ReasonCase{"LargerThanTheCapWithoutALength",
                   answerWith("HTTP/1.0 200 OK\r\nContent-Type: application/soap+xml\r\n\r\n" +
                              Padded(10000)),
                   "the answer is larger than 256 KiB"},
        // The runtime would cut the answer at the NUL, without a word.
        ReasonCase{"NulCharacterReference", answerWith(queryResponseAnswer("iPhone&#0; 12, paid")),
                   "the answer holds a NUL character"},
        ReasonCase{"NulHexadecimalReference",
                   answerWith(queryResponseAnswer("iPhone&#x000; 12, paid")),
                   "the answer holds a NUL character"},
        ReasonCase{"RawNulByte",
                   answerWith(queryResponseAnswer(std::string("iPhone\0 12, paid", 17))),
                   "the answer holds a NUL character"}),
    [](const auto& info) { return std::string(info.param.name); });

// An error status reads as one plain line: the status, then what its body
// says (a fault's reason, a page's title, short text), never the markup.
TEST_F(LookupReason, AnErrorStatusReadsAsOnePlainLine) {
    const std::string fault = soap12Envelope(
        "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
        "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">no service at "
        "/info.asmx &amp; no\n  redirect</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
    const std::string page =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
        "Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n";
    const struct {
        const char* name;
        std::string answer;
        std::string reason;
    } cases[] = {
        {"SoapFault", httpResponse("404 Not Found", fault),
         "HTTP status 404 (no service at /info.asmx & no redirect)"},
        {"HtmlPage", httpResponse("502 Bad Gateway", page, "text/html"),
         "HTTP status 502 (502 Bad Gateway)"},
        {"PlainText", httpResponse("503 Service Unavailable", "busy,\r\ntry later\n", "text/plain"),
         "HTTP status 503 (busy, try later)"},
        {"LongText", httpResponse("503 Service Unavailable", std::string(5000, 'x'), "text/plain"),
         "HTTP status 503 (" + std::string(200, 'x') + "...)"},
        {"XmlWithoutReason", httpResponse("404 Not Found", soap12Envelope("<ns1:Other/>")),
         "HTTP status 404"},
        {"Empty", httpResponse("403 Forbidden", "", "text/plain"), "HTTP status 403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(answerWith(c.answer));
        setServiceEndpointForTesting(server.url());
        const LookupOutcome outcome = RunLookup(MakeLookupRequest(u"353325060000001", u""));
        EXPECT_EQ(outcome.reason, c.reason);
    }
}

// https:// aimed at a plain HTTP service: the service answers the handshake
// as the bad request it is, and the reason points at http://. A server that
// says nothing, or resets, is no evidence of plain HTTP and gets no hint.
TEST_F(LookupReason, HttpsToAPlainHttpServiceHintsAtHttp) {
    const std::string badRequest =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: "
        "11\r\nConnection: close\r\n\r\nBad Request";
    const struct {
        const char* name;
        Script script;
        bool hint;
    } cases[] = {
        {"AnswersWithHttp", {Step::read(1), Step::send(badRequest), Step::close()}, true},
        {"AnswersWithAShortHttpLine",
         {Step::read(1), Step::send("HTTP/1.0 "), Step::close()},
         true},
        {"ClosesSilently", {Step::read(1), Step::close()}, false},
        {"Resets", {Step::read(1), Step::reset()}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(c.script);
        const std::string url = server.url();
        setServiceEndpointForTesting("https" + url.substr(url.find(':')));
        const LookupOutcome outcome = RunLookup(MakeLookupRequest(u"353325060000001", u""));
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.reason.starts_with("the server does not speak TLS"), c.hint)
            << outcome.reason;
        EXPECT_EQ(outcome.reason.find("try http:// instead of https://") != std::string::npos,
                  c.hint)
            << outcome.reason;
    }
}

}  // namespace
}  // namespace kovra::test
