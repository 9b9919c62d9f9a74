// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-test-tls-server: loopback HTTPS servers for tests of whole programs
// (tests/windows/run.sh), from the same throwaway authority and server as
// the TLS unit tests (TlsTestServer.h).
//
//   kovra-test-tls-server DIR CASE...
//
// writes the authority's certificate to DIR/ca.pem (PEM; the unknown
// one's to DIR/stranger.pem), starts one server per CASE and prints
// "CASE PORT" for each, then "ready"; it runs until SIGTERM or SIGINT. A CASE is one of the names
// below, with an optional ":tag" to have two of a kind (a silent server
// serves one connection at a time):
//   good               localhost and 127.0.0.1, the authority's; answers
//   chunked            as good, the answer in chunks without a length
//   fault              as good, answering 500 with a SOAP fault (Receiver)
//   not-found          as good, answering 404 with an HTML page
//   too-big            as good, answering more than the client takes (300 KiB)
//   other-name         a certificate for other.example only
//   unknown-authority  localhost, from an authority nobody trusts
//   expired            localhost, valid until a day ago
//   not-yet-valid      localhost, valid from tomorrow
//   stall              accepts and never starts the handshake
//   silent             takes the request and never answers
//   plain-http         no TLS: answers whatever comes with a plain 400, at once
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "LoopbackHttpServer.h"
#include "TlsTestServer.h"

using kovra::test::Credentials;
using kovra::test::TestAuthority;
using kovra::test::TlsAnswerServer;
using namespace std::chrono_literals;

namespace {

// What the good server says: a two-line answer, as a service's.
constexpr char kAnswer[] = "iPhone 12 (TLS)&#xD;&#xA;A2403";

// answer (an HTTP head with a Content-Length, and a body) sent in chunks
// of 100 bytes instead, without the length.
std::string chunked(const std::string& answer) {
    const std::size_t split = answer.find("\r\n\r\n");
    std::string head = answer.substr(0, split + 2);
    const std::size_t at = head.find("Content-Length: ");
    head.erase(at, head.find("\r\n", at) + 2 - at);
    head += "Transfer-Encoding: chunked\r\n\r\n";
    const std::string body = answer.substr(split + 4);
    for (std::size_t i = 0; i < body.size(); i += 100) {
        const std::string piece = body.substr(i, 100);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        head += size + piece + "\r\n";
    }
    return head + "0\r\n\r\n";
}

// Whether Wine's crypt32 (8.0) can check certificate's ECDSA signature:
// it refuses one whose r or s is shorter than 32 bytes (DER drops leading
// zero bytes, about one signature in 128), as if the signature were wrong.
// The servers' certificates are made again until both are whole, so that
// a test never fails by chance.
bool wholeSignature(const X509* certificate) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    if (!signature) return false;
    const unsigned char* bytes = signature->data;
    ECDSA_SIG* ecdsa = d2i_ECDSA_SIG(nullptr, &bytes, signature->length);
    if (!ecdsa) return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(ecdsa, &r, &s);
    const bool whole = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(ecdsa);
    return whole;
}

constexpr int kAttempts = 100;  // one bad signature in 128: enough for ever

Credentials whole(const std::function<Credentials()>& issue) {
    Credentials credentials = issue();
    for (int i = 1; i < kAttempts && !wholeSignature(credentials.certificate.get()); ++i)
        credentials = issue();
    return credentials;
}

// An authority whose own (self-signed) certificate is whole too, written to file.
std::optional<TestAuthority> wholeAuthority(const std::string& name,
                                            const std::filesystem::path& file) {
    std::optional<TestAuthority> authority;
    for (int i = 0; i < kAttempts; ++i) {
        authority.emplace(name);
        authority->WriteCertificate(file);
        FILE* in = std::fopen(file.c_str(), "rb");
        X509* written = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
        if (in) std::fclose(in);
        const bool ok = written && wholeSignature(written);
        X509_free(written);
        if (ok) break;
    }
    return authority;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kovra-test-tls-server DIR CASE...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // The signals are waited for below, never delivered.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    const std::optional<TestAuthority> made =
        wholeAuthority("Kovra test authority", dir / "ca.pem");
    const std::optional<TestAuthority> madeStranger =
        wholeAuthority("Unknown authority", dir / "stranger.pem");
    const TestAuthority& authority = *made;
    const TestAuthority& stranger = *madeStranger;
    std::vector<std::unique_ptr<TlsAnswerServer>> servers;
    std::vector<std::unique_ptr<kovra::test::LoopbackHttpServer>> plainServers;
    const std::string answer = kovra::test::queryResponseAnswer(kAnswer);
    const Credentials credentials = whole([&] {
        return authority.Issue({"localhost", "IP:127.0.0.1"});
    });
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        const std::string kind = name.substr(0, name.find(':'));
        std::unique_ptr<TlsAnswerServer> server;
        if (kind == "plain-http") {
            using kovra::test::Step;
            plainServers.push_back(
                std::make_unique<kovra::test::LoopbackHttpServer>(kovra::test::Script{
                    Step::read(1),
                    Step::send(kovra::test::httpResponse("400 Bad Request", "", "text/plain")),
                    Step::close()}));
            std::printf("%s %d\n", name.c_str(), plainServers.back()->port());
            continue;
        }
        if (kind == "good")
            server = std::make_unique<TlsAnswerServer>(credentials, answer);
        else if (kind == "chunked")
            server = std::make_unique<TlsAnswerServer>(credentials, chunked(answer));
        else if (kind == "fault")
            server = std::make_unique<TlsAnswerServer>(
                credentials,
                kovra::test::httpResponse(
                    "500 Internal Server Error",
                    kovra::test::soap12Envelope(
                        "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver"
                        "</SOAP-ENV:Value></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text "
                        "xml:lang=\"en\">the query database is busy</SOAP-ENV:Text>"
                        "</SOAP-ENV:Reason></SOAP-ENV:Fault>")));
        else if (kind == "not-found")
            server = std::make_unique<TlsAnswerServer>(
                credentials,
                kovra::test::httpResponse("404 Not Found", "<html><body>No such page</body></html>",
                                          "text/html"));
        else if (kind == "too-big")
            server = std::make_unique<TlsAnswerServer>(
                credentials, kovra::test::queryResponseAnswer(std::string(300 * 1024, 'x')));
        else if (kind == "other-name")
            server = std::make_unique<TlsAnswerServer>(
                whole([&] { return authority.Issue({"other.example"}); }), answer);
        else if (kind == "unknown-authority")
            server = std::make_unique<TlsAnswerServer>(
                whole([&] { return stranger.Issue({"localhost"}); }), answer);
        else if (kind == "expired")
            server = std::make_unique<TlsAnswerServer>(
                whole([&] { return authority.Issue({"localhost"}, -48h, -24h); }), answer);
        else if (kind == "not-yet-valid")
            server = std::make_unique<TlsAnswerServer>(
                whole([&] { return authority.Issue({"localhost"}, 24h, 48h); }), answer);
        else if (kind == "stall")
            server =
                std::make_unique<TlsAnswerServer>(credentials, "", TlsAnswerServer::Mode::Stall);
        else if (kind == "silent")
            server =
                std::make_unique<TlsAnswerServer>(credentials, "", TlsAnswerServer::Mode::Silent);
        if (!server) {
            std::fprintf(stderr, "kovra-test-tls-server: unknown case %s\n", name.c_str());
            return 2;
        }
        std::printf("%s %d\n", name.c_str(), server->port());
        servers.push_back(std::move(server));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
