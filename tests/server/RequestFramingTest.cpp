// SPDX-License-Identifier: GPL-3.0-or-later
// What the event loop reads of a request before a worker takes it, the heads
// it refuses on its own, and the markup count that keeps costly bodies from
// the XML parser.
#include <gtest/gtest.h>

#include <string>

#include "RequestFraming.h"
#include "ServerTestSupport.h"

using namespace kovra::server;

namespace {

// bodyLength is what must still arrive after the head. It is also 0 where the length is over the
// cap, malformed, or not allowed, as in the chunked and GET cases.
struct HeadCase {
    const char* name;
    std::string bytes;
    std::size_t headLength;  // 0: the head is not complete yet
    std::size_t bodyLength;
    bool expectContinue;
};

TEST(RequestFraming, ScanHeadFindsTheEndAndTheBodyToWaitFor) {
    const std::string post = "POST /info.asmx HTTP/1.1\r\nHost: x\r\nContent-Length: 120\r\n\r\n";
    // LineFeedsOnly: "POST / HTTP/1.1\n" is 16 bytes, "Content-Length: 7\n" is 18, and the blank
    // line is 1, so the head is 35 and abc is the start of the body. AtTheCap: 17 + 22 + 2 = 41. A
    // length of 8192 equals the cap and is accepted; 8193 gives the same 41 but nothing to wait
    // for.
    const std::vector<HeadCase> cases = {
        {"Empty", "", 0, 0, false},
        {"HalfHead", "POST /info.asmx HTTP/1.1\r\nHost: x\r\n", 0, 0, false},
        {"HeadAlone", post, post.size(), 120, false},
        {"HeadAndSomeBody", post + "<?xml", post.size(), 120, false},
        {"LineFeedsOnly", "POST / HTTP/1.1\nContent-Length: 7\n\nabc", 35, 7, false},
        {"NamesInAnyCase", "POST / HTTP/1.1\r\ncontent-LENGTH:  9 \r\n\r\n", 40, 9, false},
        {"AtTheCap", "POST / HTTP/1.1\r\nContent-Length: 8192\r\n\r\n", 41, 8192, false},
        {"OverTheCap", "POST / HTTP/1.1\r\nContent-Length: 8193\r\n\r\n", 41, 0, false},
        {"ZeroLength", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 38, 0, false},
        {"BadLength", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 40, 0, false},
        {"Chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n",
         66, 0, false},
        {"GetWithLength", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 37, 0, false},
        {"ExpectContinue", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
         60, 5, true},
        {"NotHttp", std::string("\x16\x03\x01\x02\x00\x01", 6), 0, 0, false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 8192 is the body cap, the same one QueryServerTest brackets over HTTP.
        const RequestHead head = ScanHead(c.bytes, 8192);
        EXPECT_EQ(head.headLength, c.headLength);
        EXPECT_EQ(head.bodyLength, c.bodyLength);
        EXPECT_EQ(head.expectContinue, c.expectContinue);
    }
}

// Heads the scanner answers by itself, with an HTTP status, instead of passing them on.
struct RefusalCase {
    const char* name;
    std::string bytes;
    int refusal;  // 0: the runtime is given the request
};

TEST(RequestFraming, ScanHeadRefusesHeadsTheRuntimeCouldFrameOtherwise) {
    const std::string line = "POST /info.asmx HTTP/1.1\r\n";
    const std::string length = "Content-Length: 5\r\n";
    // Repeated lengths are refused even when equal or differently cased. So is any sign, list,
    // fold or space before the colon, since each leaves the body's end open to more than one
    // reading. NotWholeYet stays under the allowance, so it waits. HeadOverTheAllowance gets 431
    // before its end arrives.
    const std::vector<RefusalCase> cases = {
        {"WellFormed", line + length + "\r\n", 0},
        {"Http10", "POST /info.asmx HTTP/1.0\r\n" + length + "\r\n", 0},
        {"LineFeedsOnly", "POST / HTTP/1.1\nContent-Length: 5\n\n", 0},
        {"NotWholeYet", line + "Host: " + std::string(100, 'a'), 0},
        {"NoVersion", "POST /info.asmx\r\n" + length + "\r\n", 400},
        {"MethodAlone", "POST\r\n" + length + "\r\n", 400},
        {"TwoSpaces", "POST  /info.asmx HTTP/1.1\r\n" + length + "\r\n", 400},
        {"VersionTwo", "POST /info.asmx HTTP/2.0\r\n" + length + "\r\n", 400},
        {"TwoDifferingLengths", line + length + "Content-Length: 500\r\n\r\n", 400},
        {"TwoEqualLengths", line + length + length + "\r\n", 400},
        {"LengthsInAnyCase", line + length + "content-LENGTH: 5\r\n\r\n", 400},
        {"SignedLength", line + "Content-Length: +5\r\n\r\n", 400},
        {"NegativeLength", line + "Content-Length: -1\r\n\r\n", 400},
        {"ListOfLengths", line + "Content-Length: 5, 5\r\n\r\n", 400},
        {"EmptyLength", line + "Content-Length:\r\n\r\n", 400},
        {"LengthPastAnyNumber", line + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
        {"SpaceBeforeColon", line + "Content-Length : 5\r\n\r\n", 400},
        {"FoldedLine", line + "Content-Length:\r\n 5\r\n\r\n", 400},
        {"LineWithoutColon", line + length + "Host x\r\n\r\n", 400},
        {"ExpectWithTwoLengths", line + "Expect: 100-continue\r\n" + length + length + "\r\n", 400},
        {"HeadOverTheAllowance", line + "Host: " + std::string(kHeadAllowance, 'a'), 431},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RequestHead head = ScanHead(c.bytes, 8192);
        EXPECT_EQ(head.refusal, c.refusal);
        if (c.refusal != 0) {
            // Nothing to wait for: the refusal is answered from the head.
            EXPECT_EQ(head.bodyLength, 0u);
            EXPECT_FALSE(head.expectContinue);
        }
    }
}

// perElement is the most attributes on any one element: in Nested, b has 2, while a and c have
// none.
struct MarkupCase {
    const char* name;
    std::string body;
    std::size_t elements, attributes, perElement;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(RequestFraming, CountMarkupCountsStartTagsAndAttributesOnly) {
    // Only start tags and their attributes are counted. End tags, quoted signs, comments,
    // processing instructions and CDATA add nothing, and a self-closing tag counts once.
    const std::vector<MarkupCase> cases = {
        {"PlainText", "hello, world", 0, 0, 0},
        {"Nested", "<a><b x='1' y=\"2\">t</b><c/></a>", 3, 2, 2},
        {"QuotedSignsAreText", "<a x='=>' y=\"<b>\"/>", 1, 2, 2},
        {"CommentsPisCdataSkipped",
         "<?xml version=\"1.0\"?><!-- <a b=1> --><x><![CDATA[<y z=1>]]></x>", 1, 0, 0},
        {"AttributeFlood", "<a " + Repeat("b=\"\" ", 1000) + "/>", 1, 1000, 1000},
        {"ElementFlood", Repeat("<a/>", 500), 500, 0, 0},
    };
    for (const MarkupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MarkupCounts counts = CountMarkup(c.body);
        EXPECT_EQ(counts.elements, c.elements);
        EXPECT_EQ(counts.attributes, c.attributes);
        EXPECT_EQ(counts.attributesPerElement, c.perElement);
    }
}

TEST(RequestFraming, ARealRequestIsWellWithinTheMarkupBounds) {
    const MarkupCounts counts =
        CountMarkup(kovra::test::QueryEnvelope("013327001234568", "1.0", 12345));
    EXPECT_TRUE(WithinMarkupBounds(counts));
    // A real query uses at most a quarter of the element bound, which leaves wide room before
    // ordinary requests would be refused.
    EXPECT_LE(counts.elements * 4, kMaxElements);
}

}  // namespace
