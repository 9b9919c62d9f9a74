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
         }) {
        EXPECT_EQ(checkServiceEndpoint(url), "") << url;
    }
}

TEST(Endpoint, RefusesEverythingElseWithAReason) {
    const std::string tooLong = "http://example.com/" + std::string(kMaxEndpointLength, 'a');
    for (const std::string& url :
         {std::string(), std::string("ftp://example.com/"), std::string("file:///etc/passwd"),
          std::string("example.com/info.asmx"), std::string("HTTPS://example.com/"),
          std::string("http://"), std::string("https:///info.asmx"), std::string("http://:80/"),
          std::string("http://user@example.com/"), std::string("http://example.com:0/"),
          std::string("http://example.com:65536/"), std::string("http://example.com:123456/"),
          std::string("http://example.com:8o/"), std::string("http://example.com:/"),
          std::string("http://exa_mple.com/"), std::string("http://[::1/"),
          std::string("http://[]/"), std::string("http://[::1]x/"),
          // A blank would make the runtime try a list of endpoints.
          std::string("http://a.example/ http://b.example/"), std::string("http://example.com/\n"),
          std::string("http://例え.jp/"), tooLong}) {
        EXPECT_NE(checkServiceEndpoint(url), "") << url;
    }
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
