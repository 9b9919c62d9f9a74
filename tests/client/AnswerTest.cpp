// SPDX-License-Identifier: GPL-3.0-or-later
// Reading answers: what is accepted, skipped or refused in the envelope, the
// header and the QueryResponse, how text is decoded, and how faults are read.
#include <gtest/gtest.h>

#include <string>

#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";

// A SOAP 1.1 envelope as a gSOAP service writes it.
std::string soap11Envelope(const std::string& body, const std::string& header = {}) {
    // The XML declaration stands on its own first line. The xsi and xsd prefixes are declared on
    // the Envelope, so cases can write xsi:nil or xsi:type="xsd:int" without declaring them, and
    // ns1 names the service namespace that the QueryResponse must match exactly.
    std::string out = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kSoap11 + "\"" +
                      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"" +
                      " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" +
                      " xmlns:ns1=\"http://query.belmaro.example/\">";
    // An empty header string writes no Header element at all, rather than an empty one.
    if (!header.empty()) out += "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>";
    return out + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Only the status is given here, so the answer carries httpResponse's default content type. The
// SOAP 1.1 cases call httpResponse themselves with "text/xml".
std::string ok200(const std::string& envelope) { return httpResponse("200 OK", envelope); }

// An empty content gives an open and close pair with no children. That is a separate case from the
// self-closing "<ns1:QueryResponse/>" below, though both end with no QueryResult.
std::string response(const std::string& content) {
    return "<ns1:QueryResponse>" + content + "</ns1:QueryResponse>";
}

// One expected outcome for a complete HTTP answer. result is compared as it stands, so it may be
// an HTTP status such as 200 rather than a SOAP code. hasResult and text matter only on SOAP_OK,
// so refused cases leave them at their defaults.
struct AnswerCase {
    const char* name;
    std::string answer;      // the whole HTTP answer
    int result;              // expected result of Query
    bool hasResult = false;  // QueryResult not null (on success)
    std::string text = {};   // its bytes
};

// All cases of a test run in one loop, so SCOPED_TRACE puts the case name on each failure. The
// result is always compared. hasResult and text are compared only when SOAP_OK is expected,
// because a failed call leaves them unspecified.
void check(const AnswerCase& c) {
    SCOPED_TRACE(c.name);
    const Outcome out = lookupAnswer(c.answer);
    EXPECT_EQ(out.result, c.result);
    if (c.result == SOAP_OK) {
        EXPECT_EQ(out.hasResult, c.hasResult);
        EXPECT_EQ(out.text, c.text);
    }
}

// These cases separate an absent result from an empty one. Each nil form (true, 1, or the 1999
// namespace), and a missing QueryResult, gives hasResult false. An empty or self-closing
// QueryResult gives true with "". Of two QueryResults the first wins, and unknown siblings at any
// depth are skipped.
TEST(Answer, QueryResponseContent) {
    const AnswerCase cases[] = {
        {"text",
         ok200(soap12Envelope(response("<ns1:QueryResult>iPhone 12, 64GB</ns1:QueryResult>"))),
         SOAP_OK, true, "iPhone 12, 64GB"},
        {"no QueryResult", ok200(soap12Envelope(response(""))), SOAP_OK, false},
        {"empty QueryResponse element", ok200(soap12Envelope("<ns1:QueryResponse/>")), SOAP_OK,
         false},
        {"nil QueryResult", ok200(soap12Envelope(response("<ns1:QueryResult xsi:nil=\"true\"/>"))),
         SOAP_OK, false},
        {"nil as 1",
         ok200(soap12Envelope(response("<ns1:QueryResult xsi:nil=\"1\"></ns1:QueryResult>"))),
         SOAP_OK, false},
        {"nil in the 1999 schema-instance namespace",
         ok200(soap12Envelope(response("<ns1:QueryResult xmlns:x99=\"http://www.w3.org/1999/"
                                       "XMLSchema-instance\" x99:nil=\"true\"/>"))),
         SOAP_OK, false},
        {"empty QueryResult",
         ok200(soap12Envelope(response("<ns1:QueryResult></ns1:QueryResult>"))), SOAP_OK, true, ""},
        {"self-closing QueryResult", ok200(soap12Envelope(response("<ns1:QueryResult/>"))), SOAP_OK,
         true, ""},
        {"first of two QueryResults",
         ok200(soap12Envelope(response("<ns1:QueryResult>one</ns1:QueryResult>"
                                       "<ns1:QueryResult>two</ns1:QueryResult>"))),
         SOAP_OK, true, "one"},
        {"xsi:type ignored",
         ok200(
             soap12Envelope(response("<ns1:QueryResult xsi:type=\"xsd:int\">x</ns1:QueryResult>"))),
         SOAP_OK, true, "x"},
        {"nil QueryResponse tolerated",
         ok200(soap12Envelope("<ns1:QueryResponse xsi:nil=\"true\"/>")), SOAP_OK, false},
        {"unknown children before and after, any nesting",
         ok200(soap12Envelope(response("<ns1:Extra a=\"1\"><b><c>deep</c></b></ns1:Extra>"
                                       "<ns1:QueryResult>r</ns1:QueryResult>"
                                       "<o:Other xmlns:o=\"urn:other\"><o:x/>t</o:Other>"))),
         SOAP_OK, true, "r"},
        {"no prefix, default namespace is the service's",
         ok200(soap12Envelope("<QueryResponse xmlns=\"http://query.belmaro.example/\">"
                              "<QueryResult>d</QueryResult></QueryResponse>")),
         SOAP_OK, true, "d"},
        {"the sender's own prefix for the service",
         ok200(soap12Envelope("<q:QueryResponse xmlns:q=\"http://query.belmaro.example/\">"
                              "<q:QueryResult>p</q:QueryResult></q:QueryResponse>")),
         SOAP_OK, true, "p"},
        {"UTF-8 byte-order mark skipped",
         ok200("\xEF\xBB\xBF" + soap12Envelope(response("<ns1:QueryResult>b</ns1:QueryResult>"))),
         SOAP_OK, true, "b"},
    };
    // Cases do not stop one another: check uses only EXPECT, so every case is reported.
    for (const AnswerCase& c : cases) check(c);
}

// A namespace that differs only in letter case or in its final slash is not the service's. The
// QueryResponse is then skipped as unknown, so the call ends with the HTTP status, 200, as its
// result, not with SOAP_OK. A QueryResult in a foreign namespace inside a proper QueryResponse
// gives SOAP_OK with no result.
TEST(Answer, ServiceNamespaceMustMatchExactly) {
    const AnswerCase cases[] = {
        // The QueryResponse is then an unknown element: no fault either.
        {"letter case differs",
         ok200(soap12Envelope("<q:QueryResponse xmlns:q=\"http://Query.Belmaro.example/\">"
                              "<q:QueryResult>x</q:QueryResult></q:QueryResponse>")),
         200},
        {"no final slash",
         ok200(soap12Envelope("<q:QueryResponse xmlns:q=\"http://query.belmaro.example\">"
                              "<q:QueryResult>x</q:QueryResult></q:QueryResponse>")),
         200},
        // A QueryResult in another namespace is only an unknown child.
        {"QueryResult in another namespace",
         ok200(soap12Envelope(response("<QueryResult xmlns=\"urn:other\">x</QueryResult>"))),
         SOAP_OK, false},
    };
    for (const AnswerCase& c : cases) check(c);
}

// A child in the envelope namespace is a tag mismatch, and an undeclared prefix is a syntax error.
// Cutting the envelope to its first 260 bytes leaves the closing tags out, so the read meets the
// end of the stream and fails with SOAP_EOF.
TEST(Answer, RefusedContent) {
    const AnswerCase cases[] = {
        {"child in the envelope namespace",
         ok200(soap12Envelope(response("<SOAP-ENV:Extra/><ns1:QueryResult>x</ns1:QueryResult>"))),
         SOAP_TAG_MISMATCH},
        {"undeclared prefix", ok200(soap12Envelope(response("<zz:QueryResult>a</zz:QueryResult>"))),
         SOAP_SYNTAX_ERROR},
        // What the runtime (2.8.124) does here: it matches end tags by depth,
        // not by name, so a misnamed end tag is read as if it were right.
        {"end tag that does not match",
         ok200(soap12Envelope(response("<ns1:QueryResult>a</ns1:Other>"))), SOAP_OK, true, "a"},
        {"truncated XML",
         httpResponse("200 OK", soap12Envelope(response("<ns1:QueryResult>a")).substr(0, 260)),
         SOAP_EOF},
    };
    for (const AnswerCase& c : cases) check(c);
}

TEST(Answer, SoapVersions) {
    const std::string result = response("<ns1:QueryResult>v</ns1:QueryResult>");
    const Outcome v12 = lookupAnswer(ok200(soap12Envelope(result)));
    EXPECT_EQ(v12.result, SOAP_OK);
    EXPECT_EQ(v12.version, 2);
    EXPECT_EQ(v12.text, "v");

    // The 1.1 answer goes out with "text/xml", the content type the 1.1 cases use throughout.
    const Outcome v11 = lookupAnswer(httpResponse("200 OK", soap11Envelope(result), "text/xml"));
    EXPECT_EQ(v11.result, SOAP_OK);
    EXPECT_EQ(v11.version, 1);
    EXPECT_EQ(v11.text, "v");

    // What the runtime (2.8.124) does here: an "Envelope" in a namespace of
    // neither SOAP version is a plain tag mismatch (3), not a version
    // mismatch (39).
    const Outcome foreign = lookupAnswer(
        ok200("<e:Envelope xmlns:e=\"urn:not-soap\"><e:Body>" + result + "</e:Body></e:Envelope>"));
    EXPECT_EQ(foreign.result, SOAP_TAG_MISMATCH);
}

// Under SOAP 1.1, Body elements after the QueryResponse are still read. An element typed xsd:int
// is parsed as an int, so "five" fails the whole call with SOAP_TYPE even though QueryResult was
// already read. An element of no known type is skipped.
TEST(Answer, IndependentElementsAfterTheResponseUnderSoap11) {
    const std::string result = response("<ns1:QueryResult>v</ns1:QueryResult>");
    const AnswerCase cases[] = {
        // What the runtime (2.8.124) does here: the generated reader of
        // independent elements skips an element of no known type instead of
        // failing with SOAP_TAG_MISMATCH.
        {"element of no known type",
         httpResponse("200 OK", soap11Envelope(result + "<ns1:Extra>1</ns1:Extra>"), "text/xml"),
         SOAP_OK, true, "v"},
        {"element typed as a known type",
         httpResponse("200 OK", soap11Envelope(result + "<x xsi:type=\"xsd:int\">5</x>"),
                      "text/xml"),
         SOAP_OK, true, "v"},
        {"an int that is not a number",
         httpResponse("200 OK", soap11Envelope(result + "<x xsi:type=\"xsd:int\">five</x>"),
                      "text/xml"),
         SOAP_TYPE},
        // SOAP 1.2 reads nothing after the response.
        {"the same under SOAP 1.2", ok200(soap12Envelope(result + "<ns1:Extra>1</ns1:Extra>")),
         SOAP_OK, true, "v"},
    };
    for (const AnswerCase& c : cases) check(c);
}

// Header entries are judged by mustUnderstand and by the role or actor they address. Only entries
// that must be understood by this node refuse the answer, with SOAP_MUSTUNDERSTAND.
TEST(Answer, HeaderEntries) {
    const std::string result = response("<ns1:QueryResult>h</ns1:QueryResult>");
    // The SOAP 1.2 "next" role. This node plays it, so a mustUnderstand entry for it is refused
    // just like one with no role, while "urn:someone-else" is ignored.
    const char next[] = "http://www.w3.org/2003/05/soap-envelope/role/next";
    const AnswerCase cases[] = {
        {"entries without mustUnderstand are skipped",
         ok200(soap12Envelope(result,
                              "<h:a xmlns:h=\"urn:h\"><h:b>1</h:b></h:a><h:c xmlns:h=\"urn:h\"/>")),
         SOAP_OK, true, "h"},
        {"mustUnderstand for this node",
         ok200(soap12Envelope(result, "<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"true\"/>")),
         SOAP_MUSTUNDERSTAND},
        {"mustUnderstand as 1",
         ok200(soap12Envelope(result, "<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\"/>")),
         SOAP_MUSTUNDERSTAND},
        {"mustUnderstand for the next node",
         ok200(soap12Envelope(result, std::string("<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand="
                                                  "\"true\" SOAP-ENV:role=\"") +
                                          next + "\"/>")),
         SOAP_MUSTUNDERSTAND},
        {"mustUnderstand for another role",
         ok200(soap12Envelope(result,
                              "<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"true\" "
                              "SOAP-ENV:role=\"urn:someone-else\"/>")),
         SOAP_OK, true, "h"},
        {"mustUnderstand false",
         ok200(
             soap12Envelope(result, "<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"false\"/>")),
         SOAP_OK, true, "h"},
        {"SOAP 1.1 actor elsewhere",
         httpResponse("200 OK",
                      soap11Envelope(result,
                                     "<h:a xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\" "
                                     "SOAP-ENV:actor=\"urn:someone-else\"/>"),
                      "text/xml"),
         SOAP_OK, true, "h"},
    };
    // Each lookupAnswer below passes a callback that inspects the proxy after the call, before the
    // proxy is torn down.
    for (const AnswerCase& c : cases) check(c);

    // The header record stays with the context.
    lookupAnswer(ok200(soap12Envelope(result, "<h:a xmlns:h=\"urn:h\"/>")),
                 [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
                     // Even a skipped entry without mustUnderstand leaves a header record. Compare
                     // the next call, whose envelope has no Header and leaves none.
                     EXPECT_NE(proxy.soap_header(), nullptr);
                 });
    lookupAnswer(ok200(soap12Envelope(result)), [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        EXPECT_EQ(proxy.soap_header(), nullptr);
    });
}

// The lambda swaps the envelope's first line, everything up to and including the first newline,
// for the given declaration. With "" the document starts directly at its root element, which the
// "no declaration" case uses.
TEST(Answer, TextDecoding) {
    auto answer = [](const std::string& text, const std::string& declaration =
                                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {
        std::string envelope =
            soap12Envelope(response("<ns1:QueryResult>" + text + "</ns1:QueryResult>"));
        // find returns the index of the newline, and the +1 makes the newline itself part of the
        // replaced range.
        envelope.replace(0, envelope.find('\n') + 1, declaration);
        return ok200(envelope);
    };
    // The expected strings are raw bytes. For example, &#x4E2D; becomes the three UTF-8 bytes E4
    // B8 AD. CDATA is kept verbatim, entities included, comments vanish, and CR LF line ends are
    // not normalised.
    const AnswerCase cases[] = {
        {"predefined entities", answer("&lt;&gt;&amp;&quot;&apos;"), SOAP_OK, true, "<>&\"'"},
        {"hexadecimal reference", answer("&#x4E2D;"), SOAP_OK, true, "\xE4\xB8\xAD"},
        {"decimal reference", answer("&#65;"), SOAP_OK, true, "A"},
        // What the runtime (2.8.124) does here: after a character reference
        // beyond U+FFFF it keeps the semicolon as text.
        {"reference beyond the BMP", answer("&#x1F600;"), SOAP_OK, true, "\xF0\x9F\x98\x80;"},
        {"decimal reference beyond the BMP", answer("&#128512;x"), SOAP_OK, true,
         "\xF0\x9F\x98\x80;x"},
        {"nbsp", answer("&nbsp;"), SOAP_OK, true, "\xC2\xA0"},
        {"yuml", answer("&yuml;"), SOAP_OK, true, "\xC3\xBF"},
        {"unknown entity", answer("&euro;"), SOAP_OK, true, "\x7F"},
        {"CDATA", answer("<![CDATA[<b>&amp;</b>]]>"), SOAP_OK, true, "<b>&amp;</b>"},
        {"comment", answer("a<!-- b -->c"), SOAP_OK, true, "ac"},
        {"line ends kept", answer("a\r\nb\nc"), SOAP_OK, true, "a\r\nb\nc"},
        {"UTF-8 bytes", answer("\xE4\xB8\xAD\xE6\x96\x87"), SOAP_OK, true,
         "\xE4\xB8\xAD\xE6\x96\x87"},
        // What the runtime (2.8.124) does here: it honours a declared
        // ISO-8859-1 and delivers each byte as the UTF-8 of that Latin-1
        // character, rather than the bytes unchanged.
        {"bytes under a declared ISO-8859-1",
         answer("\xE4\xB8\xAD\xE9", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"), SOAP_OK,
         true, "\xC3\xA4\xC2\xB8\xC2\xAD\xC3\xA9"},
        {"no declaration", answer("x", ""), SOAP_OK, true, "x"},
    };
    for (const AnswerCase& c : cases) check(c);
}

// A fault in the Body, and what the proxy then tells about it.
struct FaultCase {
    // Printed by SCOPED_TRACE in check.
    const char* name;
    std::string answer;
    int result;
    const char* code;  // *soap_faultcode after the call
    // soap_fault_subcode, or null (2.8.124's name for the subcode check)
    const char* subcode;
    const char* text;    // soap_fault_string
    const char* detail;  // soap_fault_detail, or null
};

// The ASSERTs inside the callback leave only the callback, so the result below is still compared
// after a missing fault record.
void check(const FaultCase& c) {
    SCOPED_TRACE(c.name);
    const Outcome out = lookupAnswer(c.answer, [&](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        ASSERT_NE(proxy.soap_fault(), nullptr);
        struct soap* soap = proxy.soap;
        // soap_faultcode gives a pointer to the code string; that pointer is asserted non-null
        // before *code is compared.
        const char** code = soap_faultcode(soap);
        ASSERT_NE(code, nullptr);
        EXPECT_STREQ(*code, c.code);
        EXPECT_STREQ(soap_fault_subcode(soap), c.subcode);
        EXPECT_STREQ(proxy.soap_fault_string(), c.text);
        EXPECT_STREQ(proxy.soap_fault_detail(), c.detail);
    });
    EXPECT_EQ(out.result, c.result);
}

// This builds a SOAP 1.2 Fault with Reason text "why". subcode and detail are inserted as raw XML
// after the Value and after the Reason. The status defaults to 500, and the cases also pass 400
// and 200 to show the fault is read from either.
std::string fault12(const std::string& code, const std::string& subcode = {},
                    const std::string& status = "500 Internal Server Error",
                    const std::string& detail = {}) {
    return httpResponse(status, soap12Envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>" +
                                               code + "</SOAP-ENV:Value>" + subcode +
                                               "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text "
                                               "xml:lang=\"en\">why</SOAP-ENV:Text>"
                                               "</SOAP-ENV:Reason>" +
                                               detail + "</SOAP-ENV:Fault>"));
}

// A SOAP 1.1 fault is always sent with status 500 and "text/xml". Its detail is raw XML placed
// after the faultstring.
std::string fault11(const std::string& code, const std::string& detail = {}) {
    return httpResponse(
        "500 Internal Server Error",
        soap11Envelope("<SOAP-ENV:Fault><faultcode>" + code +
                       "</faultcode><faultstring>why</faultstring>" + detail + "</SOAP-ENV:Fault>"),
        "text/xml");
}

// Receiver and Server map to SOAP_SVR_FAULT, Sender and Client to SOAP_CLI_FAULT, MustUnderstand
// and VersionMismatch to their own codes, and any other code to SOAP_FAULT. For a 1.1 fault
// soap_fault_subcode returns the faultcode itself, so those cases expect the same string twice.
TEST(Answer, SoapFaults) {
    const FaultCase cases[] = {
        {"1.2 Receiver", fault12("SOAP-ENV:Receiver"), SOAP_SVR_FAULT, "SOAP-ENV:Receiver", nullptr,
         "why", nullptr},
        {"1.2 Sender", fault12("SOAP-ENV:Sender"), SOAP_CLI_FAULT, "SOAP-ENV:Sender", nullptr,
         "why", nullptr},
        {"1.2 MustUnderstand", fault12("SOAP-ENV:MustUnderstand"), SOAP_MUSTUNDERSTAND,
         "SOAP-ENV:MustUnderstand", nullptr, "why", nullptr},
        {"1.2 VersionMismatch", fault12("SOAP-ENV:VersionMismatch"), SOAP_VERSIONMISMATCH,
         "SOAP-ENV:VersionMismatch", nullptr, "why", nullptr},
        {"1.2 other code", fault12("SOAP-ENV:DataEncodingUnknown"), SOAP_FAULT,
         "SOAP-ENV:DataEncodingUnknown", nullptr, "why", nullptr},
        {"1.2 with a subcode",
         fault12("SOAP-ENV:Receiver",
                 "<SOAP-ENV:Subcode><SOAP-ENV:Value>ns1:Busy</SOAP-ENV:Value></SOAP-ENV:Subcode>"),
         SOAP_SVR_FAULT, "SOAP-ENV:Receiver", "ns1:Busy", "why", nullptr},
        // Read from a 400 and from a 200 answer alike.
        {"1.2 fault with 400", fault12("SOAP-ENV:Sender", "", "400 Bad Request"), SOAP_CLI_FAULT,
         "SOAP-ENV:Sender", nullptr, "why", nullptr},
        {"1.2 fault with 200", fault12("SOAP-ENV:Receiver", "", "200 OK"), SOAP_SVR_FAULT,
         "SOAP-ENV:Receiver", nullptr, "why", nullptr},
        {"1.1 Client", fault11("SOAP-ENV:Client"), SOAP_CLI_FAULT, "SOAP-ENV:Client",
         "SOAP-ENV:Client", "why", nullptr},
        {"1.1 Server", fault11("SOAP-ENV:Server"), SOAP_SVR_FAULT, "SOAP-ENV:Server",
         "SOAP-ENV:Server", "why", nullptr},
        // What the runtime (2.8.124) does here: the detail's literal text
        // holds the first unknown child only; the ones after it are skipped.
        {"1.1 detail of no known type",
         fault11(
             "SOAP-ENV:Server",
             "<detail><d:why xmlns:d=\"urn:d\">busy</d:why><d:more xmlns:d=\"urn:d\"/></detail>"),
         SOAP_SVR_FAULT, "SOAP-ENV:Server", "SOAP-ENV:Server", "why",
         "<d:why xmlns:d=\"urn:d\">busy</d:why>"},
        {"1.2 detail",
         fault12("SOAP-ENV:Receiver", "", "500 Internal Server Error",
                 "<SOAP-ENV:Detail><d:x xmlns:d=\"urn:d\">1</d:x>tail</SOAP-ENV:Detail>"),
         SOAP_SVR_FAULT, "SOAP-ENV:Receiver", nullptr, "why", "<d:x xmlns:d=\"urn:d\">1</d:x>tail"},
    };
    // Every case also runs the callback in check, so code, subcode, text and detail are compared
    // for each.
    for (const FaultCase& c : cases) check(c);

    // A 1.2 fault leaves the 1.1 members empty; a 1.1 fault makes no Code
    // or Reason record.
    lookupAnswer(fault12("SOAP-ENV:Receiver"), [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        // A 1.2 fault fills only the 1.2 members: Code and Reason are set, while faultcode and
        // faultstring stay null.
        const SOAP_ENV__Fault* fault = proxy.soap_fault();
        ASSERT_NE(fault, nullptr);
        EXPECT_EQ(fault->faultcode, nullptr);
        EXPECT_EQ(fault->faultstring, nullptr);
        ASSERT_NE(fault->SOAP_ENV__Code, nullptr);
        ASSERT_NE(fault->SOAP_ENV__Reason, nullptr);
    });
    lookupAnswer(fault11("SOAP-ENV:Client"), [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
        // soap_fault is called on the context before the record is read, so a fault record is in
        // place for the checks below.
        soap_fault(proxy.soap);
        const SOAP_ENV__Fault* fault = proxy.soap_fault();
        ASSERT_NE(fault, nullptr);
        EXPECT_STREQ(fault->faultstring, "why");
        EXPECT_EQ(fault->SOAP_ENV__Code, nullptr);
        EXPECT_EQ(fault->SOAP_ENV__Reason, nullptr);
    });
}

// What the runtime (2.8.124) does here: a detail child is read as a known
// type only when it is named "fault"; any other name goes to the literal text.
TEST(Answer, FaultDetailOfAKnownTypeIsReadAsThatType) {
    // A typed child named "n" is not read as an int. detail->fault stays null and the child's
    // markup is kept as text in __any.
    lookupAnswer(fault11("SOAP-ENV:Server", "<detail><n xsi:type=\"xsd:int\">42</n></detail>"),
                 [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
                     const SOAP_ENV__Fault* fault = proxy.soap_fault();
                     ASSERT_NE(fault, nullptr);
                     ASSERT_NE(fault->detail, nullptr);
                     EXPECT_EQ(fault->detail->fault, nullptr);
                     EXPECT_STREQ(fault->detail->__any, "<n xsi:type=\"xsd:int\">42</n>");
                 });
    // The same typed child named "fault" is read as an int. __type becomes SOAP_TYPE_int and fault
    // points at the value 42.
    lookupAnswer(
        fault11("SOAP-ENV:Server", "<detail><fault xsi:type=\"xsd:int\">42</fault></detail>"),
        [](infoSoapProxy& proxy, _ns1__QueryResponse&) {
            const SOAP_ENV__Fault* fault = proxy.soap_fault();
            ASSERT_NE(fault, nullptr);
            ASSERT_NE(fault->detail, nullptr);
            EXPECT_EQ(fault->detail->__type, SOAP_TYPE_int);
            ASSERT_NE(fault->detail->fault, nullptr);
            EXPECT_EQ(*static_cast<const int*>(fault->detail->fault), 42);
        });
}

// What the runtime (2.8.124) does here: it classifies a fault code by the
// prefix as written in the message, so a sender that binds the envelope
// namespace to a prefix of its own (not "SOAP-ENV") gets SOAP_FAULT (12) for
// every code, Receiver and Sender included.
TEST(Answer, FaultCodesUnderTheSendersOwnPrefixAreAllPlainFaults) {
    // The envelope namespace is bound to "env", with no XML declaration and no Header. The code is
    // still reported under "SOAP-ENV" as SOAP-ENV:Receiver, yet the result is SOAP_FAULT rather
    // than SOAP_SVR_FAULT.
    const std::string ownPrefix =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
        "<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>"
        "<env:Reason><env:Text>busy</env:Text></env:Reason></env:Fault>"
        "</env:Body></env:Envelope>";
    const FaultCase cases[] = {
        {"1.2 Receiver, own prefix", httpResponse("500 Internal Server Error", ownPrefix),
         SOAP_FAULT, "SOAP-ENV:Receiver", nullptr, "busy", nullptr},
    };
    for (const FaultCase& c : cases) check(c);

    // The same holds for SOAP 1.1 under an "s" prefix: s:Client gives SOAP_FAULT, not
    // SOAP_CLI_FAULT. Only the result is checked here.
    const std::string own11 =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
        "<faultcode>s:Client</faultcode><faultstring>bad</faultstring></s:Fault></s:Body>"
        "</s:Envelope>";
    const Outcome out = lookupAnswer(httpResponse("500 Internal Server Error", own11, "text/xml"));
    EXPECT_EQ(out.result, SOAP_FAULT);
}

}  // namespace
}  // namespace kovra::test
