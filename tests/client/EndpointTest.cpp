// SPDX-License-Identifier: GPL-3.0-or-later
// Which service addresses a run may choose: http:// and https:// URLs with a
// host, as the runtime can reach them; everything else is refused with a
// reason, before any lookup. A chosen address becomes Query's default.
#include <gtest/gtest.h>

#include <string>

#include "ServiceEndpoint.h"
#include "ClientTestSupport.h"

namespace kovra::test {
namespace {

TEST(Endpoint, AcceptsHttpAndHttpsUrlsWithAHost) {
    for (const char* url : {
             "http://localhost:22689/info.asmx",
             "https://kovra.shop.example/info.asmx",
             "http://192.168.1.20:22689/info.asmx",
             "http://[::1]:22689/info.asmx",
             "https://[2001:db8::1]/info.asmx",
             "http://example.com",
             "http://example.com:65535/a/b.asmx?x=1",
             // Schemes are case-insensitive; a query or a fragment may follow
             // the authority directly.
             "HTTPS://example.com/",
             "Http://example.com:22689",
             "http://example.com:23001?x=1",
             "http://example.com#top",
             "http://[2001:db8::1]:80?x",
             "http://[::ffff:192.0.2.1]/",
         }) {
        EXPECT_EQ(checkServiceEndpoint(url), "") << url;
    }
}

TEST(Endpoint, RefusesEverythingElseWithAReason) {
    const std::string tooLong = "http://example.com/" + std::string(kMaxEndpointLength, 'a');
    for (const std::string& url :
         {std::string(), std::string("ftp://example.com/"), std::string("file:///etc/passwd"),
          std::string("example.com/info.asmx"), std::string("httpx://example.com/"),
          std::string("http://"), std::string("https:///info.asmx"), std::string("http://:80/"),
          std::string("http://user@example.com/"), std::string("http://example.com:0/"),
          std::string("http://example.com:65536/"), std::string("http://example.com:123456/"),
          std::string("http://example.com:8o/"), std::string("http://example.com:/"),
          std::string("http://exa_mple.com/"), std::string("http://[::1/"),
          std::string("http://[]/"), std::string("http://[::1]x/"),
          // Addresses as inet_pton reads them, nothing else.
          std::string("http://[:::::]:22689/"), std::string("http://[1:2:3:4:5:6:7:8:9]/"),
          std::string("http://[::1::2]/"), std::string("http://[127.0.0.1]/"),
          std::string("http://999.1.1.1/"), std::string("http://1.2.3/"),
          std::string("http://127.0.0.1.:80/"),
          // A blank would make the runtime try a list of endpoints.
          std::string("http://a.example/ http://b.example/"), std::string("http://example.com/\n"),
          std::string("http://例え.jp/"), tooLong}) {
        EXPECT_NE(checkServiceEndpoint(url), "") << url;
    }
}

// The resolver reads a host whose last label is a number as an IPv4 address
// in any of inet_aton's forms ("127.1" is 127.0.0.1): such a host is taken
// only as the dotted quad that inet_pton reads, so that the address shown is
// the one reached. Names that merely hold digits or "0x" stay names.
TEST(Endpoint, NumericHostsAreAddressesOnlyAsInetPtonReadsThem) {
    struct Case {
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"127.0.0.1", true},    {"127.1", false},
        {"0x7f.1", false},      {"0x7F000001", false},
        {"0X7F000001", false},  {"2130706433", false},
        {"0177.0.0.1", false},  {"0x7f.0.0.1", false},
        {"127.0.0.0x1", false}, {"127.0.0.1.", false},
        {"1.2.3.4.5", false},   {"0x", false},
        {"...", false},         {"example.0x10", false},
        {"www.123", false},     {"0x7f.example.com", true},
        {"0xdead.beef", true},  {"1e100.net", true},
        {"123.example", true},  {"0x7fz", true},
    };
    for (const Case& c : cases) {
        for (const std::string& url : {"http://" + std::string(c.host) + "/info.asmx",
                                       "https://" + std::string(c.host) + ":22689/"}) {
            const std::string why = checkServiceEndpoint(url);
            EXPECT_EQ(why.empty(), c.accepted) << url << ": " << why;
            if (!c.accepted) {
                EXPECT_NE(why.find("IPv4 address"), std::string::npos) << url;
            }
        }
    }
}

// A refused address is quoted in messages without its user part, whatever
// the scheme, and cut when it is long.
TEST(Endpoint, IsShownWithoutAUserPartAndCut) {
    struct Case {
        std::string given;
        std::string shown;
    };
    const std::string longPath(300, 'a');
    const Case cases[] = {
        {"http://user:pw@example.com/info.asmx", "http://***@example.com/info.asmx"},
        {"HTTPS://pw@example.com", "HTTPS://***@example.com"},
        {"ftp://user:pw@example.com/", "ftp://***@example.com/"},
        {"http://us@er:p@w@example.com:80?x@y", "http://***@example.com:80?x@y"},
        {"http:/user:pw@example.com/", "***@example.com/"},
        {"user:pw@example.com/x", "***@example.com/x"},
        {"http://example.com/a@b", "http://example.com/a@b"},
        {"http://example.com/info.asmx", "http://example.com/info.asmx"},
        {"http://example.com/" + longPath, "http://example.com/" + longPath.substr(0, 81) + "..."},
        // A cut never splits a character.
        {"http://example.com/" + std::string(80, 'a') + "\xC3\xA9",
         "http://example.com/" + std::string(80, 'a') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(shownServiceEndpoint(c.given), c.shown) << c.given;
}

TEST(Endpoint, IsNormalizedForTheRuntime) {
    struct Case {
        const char* given;
        const char* normalized;
    };
    const Case cases[] = {
        {"http://example.com/info.asmx", "http://example.com/info.asmx"},
        {"HTTP://Example.com/Info.asmx", "http://Example.com/Info.asmx"},
        {"HtTpS://example.com", "https://example.com"},
        {"http://example.com/info.asmx#part", "http://example.com/info.asmx"},
        {"http://example.com#part?x", "http://example.com"},
        {"http://example.com:23001?x=1", "http://example.com:23001/?x=1"},
        {"http://[::1]:23001?x=1#y", "http://[::1]:23001/?x=1"},
        {"http://example.com/a?b/c", "http://example.com/a?b/c"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizedServiceEndpoint(c.given), c.normalized);
}

TEST(Endpoint, TheChosenEndpointIsQuerysDefault) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("chosen")));
    setServiceEndpoint(server.url());
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    TestRequest request;
    _ns1__QueryResponse response;
    EXPECT_EQ(proxy.Query(nullptr, nullptr, request.get(), &response), SOAP_OK);
    EXPECT_EQ(server.connections(), 1u);
    proxy.destroy();
    setServiceEndpoint("");
    EXPECT_STRNE(serviceEndpoint(), server.url().c_str());
}

}  // namespace
}  // namespace kovra::test
