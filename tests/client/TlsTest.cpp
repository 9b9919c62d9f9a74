// SPDX-License-Identifier: GPL-3.0-or-later
// https:// endpoints: the request goes over TLS to a server whose certificate
// chains to a trusted authority and names the host; any other certificate
// fails the lookup before the request is sent, and a peer that stalls the
// handshake cannot hold the caller past the proxy's bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceEndpoint.h"
#include "ClientTestSupport.h"
#include "TempDir.h"
#include "TlsTestServer.h"

namespace kovra::test {
namespace {

using namespace std::chrono_literals;

struct TlsOutcome {
    int result = -99;
    std::string answer;
    std::string fault;  // fault string and detail, for the failure message
};

TlsOutcome queryAt(const std::string& endpoint, const Prepare& prepare = {}) {
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    if (prepare) prepare(proxy);
    TestRequest request;
    _ns1__QueryResponse response;
    TlsOutcome out;
    out.result = proxy.Query(endpoint.c_str(), nullptr, request.get(), &response);
    if (out.result == SOAP_OK && response.QueryResult) out.answer = *response.QueryResult;
    const char* text = proxy.soap_fault_string();
    const char* detail = proxy.soap_fault_detail();
    out.fault = std::string(text ? text : "") + " / " + (detail ? detail : "");
    proxy.destroy();
    return out;
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        m_authority.WriteCertificate(m_dir / "ca.pem");
        setExtraCaFile((m_dir / "ca.pem").string());
    }
    void TearDown() override { setExtraCaFile(""); }

    TestAuthority m_authority{"Kovra test authority"};
    TempDir m_temp{"kovra-tls"};
    const std::filesystem::path m_dir = m_temp.Path();
};

TEST_F(Tls, AVerifiedServerAnswersOverTls) {
    TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("iPhone 12"));
    const TlsOutcome out = queryAt(server.url());
    ASSERT_EQ(out.result, SOAP_OK) << out.fault;
    EXPECT_EQ(out.answer, "iPhone 12");
    EXPECT_EQ(server.requests(), 1);
    // The same request as over plain HTTP, key included, inside TLS 1.2+.
    EXPECT_NE(server.lastRequest().find("<ns1:key>K3Y</ns1:key>"), std::string::npos);
    EXPECT_TRUE(server.lastProtocol() == "TLSv1.3" || server.lastProtocol() == "TLSv1.2")
        << server.lastProtocol();
}

TEST_F(Tls, CertificatesThatDoNotVerifyFailBeforeTheRequestIsSent) {
    TestAuthority stranger("Unknown authority");
    struct Case {
        const char* name;
        Credentials credentials;
    };
    const Case cases[] = {
        {"wrong host name", m_authority.Issue({"other.example"})},
        {"unknown authority", stranger.Issue({"localhost"})},
        {"expired", m_authority.Issue({"localhost"}, -48h, -24h)},
        {"not yet valid", m_authority.Issue({"localhost"}, 24h, 48h)},
        {"self-signed",
         [&] {
             TestAuthority self("localhost");
             return self.Issue({"localhost"});
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsAnswerServer server(c.credentials, queryResponseAnswer("must not be read"));
        const TlsOutcome out = queryAt(server.url());
        EXPECT_EQ(out.result, SOAP_SSL_ERROR) << out.fault;
        EXPECT_EQ(server.requests(), 0);
        EXPECT_EQ(server.connections(), 1);
    }
}

// A shop's server reached by its address: the certificate's IP entry is
// what is checked.
TEST_F(Tls, AnAddressEndpointIsCheckedAgainstTheCertificatesAddresses) {
    {
        TlsAnswerServer server(m_authority.Issue({"kovra.shop.example", "IP:127.0.0.1"}),
                               queryResponseAnswer("by address"));
        const TlsOutcome out = queryAt(server.url("127.0.0.1"));
        EXPECT_EQ(out.result, SOAP_OK) << out.fault;
        EXPECT_EQ(out.answer, "by address");
    }
    TlsAnswerServer server(m_authority.Issue({"kovra.shop.example", "IP:127.0.0.2"}),
                           queryResponseAnswer("must not be read"));
    EXPECT_EQ(queryAt(server.url("127.0.0.1")).result, SOAP_SSL_ERROR);
    EXPECT_EQ(server.requests(), 0);
}

// The name in the endpoint against the certificate's names, as RFC 6125
// has it (and OpenSSL checks it): a subjectAltName puts the CN out of play,
// a wildcard stands for one whole left-most label and never for an address,
// and an address matches only an IP entry. Names that do not resolve to the
// loopback are reached through the server's CONNECT tunnel.
TEST_F(Tls, TheServersNameIsCheckedByTheRulesOfRfc6125) {
    struct Case {
        const char* name;
        Credentials credentials;
        std::string host;
        bool accepted;
        bool tunnel = false;
    };
    const Case cases[] = {
        {"a DNS entry names the host", m_authority.IssueNamed("kovra", {"DNS:localhost"}),
         "localhost", true},
        {"with a subjectAltName the CN is not used",
         m_authority.IssueNamed("localhost", {"DNS:nothing.invalid"}), "localhost", false},
        {"without a subjectAltName the CN is used", m_authority.IssueNamed("localhost", {}),
         "localhost", true},
        {"an IP entry names its address", m_authority.IssueNamed("kovra", {"IP:127.0.0.1"}),
         "127.0.0.1", true},
        {"an IPv6 entry names its address", m_authority.IssueNamed("kovra", {"IP:::1"}), "[::1]",
         true},
        {"a wildcard never matches an address", m_authority.IssueNamed("kovra", {"DNS:*.0.0.1"}),
         "127.0.0.1", false},
        {"an address matches no DNS entry", m_authority.IssueNamed("kovra", {"DNS:127.0.0.1"}),
         "127.0.0.1", false},
        {"an address matches no CN", m_authority.IssueNamed("127.0.0.1", {}), "127.0.0.1", false},
        {"a wildcard stands for one whole label",
         m_authority.IssueNamed("kovra", {"DNS:*.kovra.test"}), "api.kovra.test", true, true},
        {"a partial wildcard matches nothing",
         m_authority.IssueNamed("kovra", {"DNS:a*.kovra.test"}), "api.kovra.test", false, true},
        {"a wildcard does not stand for two labels",
         m_authority.IssueNamed("kovra", {"DNS:*.kovra.test"}), "a.b.kovra.test", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsAnswerServer server(
            c.credentials, queryResponseAnswer("named"),
            c.tunnel ? TlsAnswerServer::Mode::AnswerAfterConnect : TlsAnswerServer::Mode::Answer);
        if (c.host.starts_with('[') && !server.listensOnIpv6()) continue;  // no IPv6 here
        const TlsOutcome out = queryAt(server.url(c.host), [&](infoSoapProxy& proxy) {
            if (!c.tunnel) return;
            proxy.soap->proxy_host = "127.0.0.1";
            proxy.soap->proxy_port = server.port();
        });
        if (c.tunnel) {
            EXPECT_TRUE(server.lastConnect().starts_with("CONNECT " + c.host + ":"))
                << server.lastConnect();
        }
        if (c.accepted) {
            EXPECT_EQ(out.result, SOAP_OK) << out.fault;
            EXPECT_EQ(out.answer, "named");
            EXPECT_EQ(server.requests(), 1);
        } else {
            EXPECT_EQ(out.result, SOAP_SSL_ERROR) << out.fault;
            EXPECT_EQ(server.requests(), 0);
        }
    }
}

TEST_F(Tls, WithoutTheExtraAuthorityATestCertificateIsRefused) {
    setExtraCaFile("");
    TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("x"));
    EXPECT_EQ(queryAt(server.url()).result, SOAP_SSL_ERROR);
    EXPECT_EQ(server.requests(), 0);
}

// What the runtime (2.8.124) does here: it bounds SSL_connect by the
// context's recv_timeout and send_timeout in whole seconds only; with both 0
// (or negative), as the proxy keeps them, it gives up after about 0.2 s. The
// proxy gives the handshake the connect bound instead, cut to the call's.
TEST_F(Tls, AStalledHandshakeEndsWithinTheBounds) {
    TlsAnswerServer server(m_authority.Issue({"localhost"}), "", TlsAnswerServer::Mode::Stall);
    // The connect bound shortened to 1 s, the whole call's left at 30 s: the
    // handshake ends by the first, not before it (the runtime's 0.2 s) and
    // far from the second, which only a handshake given the call's bound
    // or none would reach, however busy the machine.
    const auto start = std::chrono::steady_clock::now();
    const TlsOutcome out = queryAt(server.url(), [](infoSoapProxy& proxy) {
        proxy.soap->connect_timeout = 1;
        proxy.soap->transfer_timeout = 30;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(out.result, SOAP_OK);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_GE(took, 900ms) << out.fault;
    EXPECT_LT(took, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms; " << out.fault;
}

TEST_F(Tls, ASlowHandshakeWithinTheBoundsStillAnswers) {
    // A far server: the handshake's answer takes longer than the runtime's
    // own 0.2 s, well within the connect bound.
    TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("slow"),
                           TlsAnswerServer::Mode::Answer, 700ms);
    const TlsOutcome out = queryAt(server.url());
    ASSERT_EQ(out.result, SOAP_OK) << out.fault;
    EXPECT_EQ(out.answer, "slow");
}

TEST_F(Tls, TheAnswerCapAndTheCallBoundHoldOverTls) {
    const Credentials credentials = m_authority.Issue({"localhost"});
    {
        // More than 256 KiB, announced or not: refused before it is read whole.
        const std::string big = queryResponseAnswer(std::string(300 * 1024, 'x'));
        std::string unannounced = big;
        const std::size_t at = unannounced.find("Content-Length: ");
        unannounced.erase(at, unannounced.find("\r\n", at) + 2 - at);
        for (const std::string& answer : {big, unannounced}) {
            TlsAnswerServer server(credentials, answer);
            EXPECT_NE(queryAt(server.url()).result, SOAP_OK);
            EXPECT_EQ(server.requests(), 1);
        }
    }
    // A server that takes the request and never answers: the whole call's
    // bound (shortened to 1 s) ends it, closing included. What the runtime
    // (2.8.124) does here: closing a TLS connection, it waits up to 5 s for
    // the peer's close_notify; the proxy does not wait for it. A close that
    // waited would end the call after 6 s; 5 s leaves a busy machine 4 s.
    TlsAnswerServer server(credentials, "", TlsAnswerServer::Mode::Silent);
    const auto start = std::chrono::steady_clock::now();
    const TlsOutcome out =
        queryAt(server.url(), [](infoSoapProxy& proxy) { proxy.soap->transfer_timeout = 1; });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.result, SOAP_EOF) << out.fault;
    EXPECT_EQ(server.requests(), 1);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
}

// One TLS context serves the process; later lookups to the same host and
// port resume the session by ticket, with the same request bytes. (What the
// runtime (2.8.124) does alone: it keeps the last session in the context, so
// with a new proxy per lookup no session was ever resumed.)
TEST_F(Tls, LaterLookupsToTheSameServerResumeTheSession) {
    TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("iPhone 12"));
    ASSERT_EQ(queryAt(server.url()).result, SOAP_OK);
    const std::string first = server.lastRequest();
    for (int i = 0; i < 2; ++i) {
        const TlsOutcome out = queryAt(server.url());
        ASSERT_EQ(out.result, SOAP_OK) << out.fault;
        EXPECT_EQ(out.answer, "iPhone 12");
    }
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.resumed(), 2);
    EXPECT_EQ(server.lastRequest(), first);
}

// A session is offered only to the host and port it was made with, and
// only under the authorities it was checked against; a host whose
// certificate changed is checked in full again.
TEST_F(Tls, AKeptSessionNeverStandsInForTheChecks) {
    TestAuthority stranger("Unknown authority");
    struct Case {
        const char* name;
        std::function<std::string(TlsAnswerServer&)> change;  // gives the second endpoint
        bool accepted;
    };
    const Case cases[] = {
        {"the certificate replaced by one of an unknown authority",
         [&](TlsAnswerServer& server) {
             server.replaceCredentials(stranger.Issue({"localhost"}));
             return server.url();
         },
         false},
        {"the certificate replaced by one for another name",
         [&](TlsAnswerServer& server) {
             server.replaceCredentials(m_authority.Issue({"other.example"}));
             return server.url();
         },
         false},
        {"the certificate replaced by another valid one",
         [&](TlsAnswerServer& server) {
             server.replaceCredentials(m_authority.Issue({"localhost"}));
             return server.url();
         },
         true},
        // The same server would take its own ticket back.
        {"the same server by an address its certificate does not name",
         [](TlsAnswerServer& server) { return server.url("127.0.0.1"); }, false},
        {"the extra authority withdrawn",
         [](TlsAnswerServer& server) {
             setExtraCaFile("");
             return server.url();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setExtraCaFile((m_dir / "ca.pem").string());
        TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("checked"));
        ASSERT_EQ(queryAt(server.url()).result, SOAP_OK);
        const TlsOutcome out = queryAt(c.change(server));
        if (c.accepted) {
            EXPECT_EQ(out.result, SOAP_OK) << out.fault;
            EXPECT_EQ(out.answer, "checked");
            EXPECT_EQ(server.requests(), 2);
        } else {
            EXPECT_EQ(out.result, SOAP_SSL_ERROR) << out.fault;
            EXPECT_EQ(server.requests(), 1);
        }
        EXPECT_EQ(server.resumed(), 0);
    }
}

// A resumed handshake shows no certificate: the session's own is checked
// again, so one that has expired since is refused although the server takes
// the ticket.
TEST_F(Tls, AResumedSessionWhoseCertificateHasExpiredIsRefused) {
    TlsAnswerServer server(m_authority.Issue({"localhost"}, -24h, 2s),
                           queryResponseAnswer("until expiry"));
    ASSERT_EQ(queryAt(server.url()).result, SOAP_OK);
    std::this_thread::sleep_for(3s);
    const TlsOutcome out = queryAt(server.url());
    EXPECT_EQ(out.result, SOAP_SSL_ERROR) << out.fault;
    // The session is not offered again: a full handshake refuses it too.
    // (The server, which serves one connection after the other, has counted
    // the one before by the time it answers this one's handshake.)
    EXPECT_EQ(queryAt(server.url()).result, SOAP_SSL_ERROR);
    EXPECT_EQ(server.resumed(), 1);
    EXPECT_EQ(server.requests(), 1);
}

// Lookups on several threads at once share the one context and the kept
// sessions.
TEST_F(Tls, LookupsOnSeveralThreadsShareTheClient) {
    TlsAnswerServer server(m_authority.Issue({"localhost"}), queryResponseAnswer("shared"));
    constexpr int kThreads = 4, kEach = 4;
    std::vector<std::vector<TlsOutcome>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) outcomes[t].push_back(queryAt(server.url()));
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& mine : outcomes) {
        for (const TlsOutcome& out : mine) {
            EXPECT_EQ(out.result, SOAP_OK) << out.fault;
            EXPECT_EQ(out.answer, "shared");
        }
    }
    EXPECT_EQ(server.requests(), kThreads * kEach);
    EXPECT_GE(server.resumed(), 1);
}

}  // namespace
}  // namespace kovra::test
