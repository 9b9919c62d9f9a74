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
          std::string("http://[::1::2]/"), std::string("http://999.1.1.1/"),
          std::string("http://1.2.3/"), std::string("http://127.0.0.1.:80/"),
          // A blank would make the runtime try a list of endpoints.
          std::string("http://a.example/ http://b.example/"), std::string("http://example.com/\n"),
          std::string("http://例え.jp/"), tooLong}) {
        EXPECT_NE(checkServiceEndpoint(url), "") << url;
    }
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
