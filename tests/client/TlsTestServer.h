// SPDX-License-Identifier: GPL-3.0-or-later
// TLS for tests: a throwaway certificate authority that issues server
// certificates at test time (OpenSSL, EC P-256 keys, nothing stored in the
// tree), and a loopback HTTPS server in a thread of the test process that
// answers every request with fixed bytes, or holds the connection without
// ever starting the handshake. Every wait in it is bounded.
//
//   TestAuthority ca("Kovra test CA");
//   TlsAnswerServer server(ca.Issue({"localhost"}), queryResponseAnswer("iPhone 12"));
//   ca.WriteCertificate(dir / "ca.pem");           // for --cafile / setExtraCaFile
//   ... a lookup to server.url() ...
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace kovra::test {

// A certificate and its private key, shared by the authority and servers.
struct Credentials {
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
};

class TestAuthority {
public:
    // A self-signed authority valid from a day ago for ten days.
    explicit TestAuthority(const std::string& commonName);

    // A server certificate for the DNS names (and 127.0.0.1 / ::1 where
    // listed as "IP:..."), valid from validFrom to validUntil relative to now.
    Credentials Issue(const std::vector<std::string>& names,
                      std::chrono::seconds validFrom = -std::chrono::hours(24),
                      std::chrono::seconds validUntil = std::chrono::hours(24)) const;
    // A server certificate whose subject's CN and subjectAltName entries
    // ("DNS:name", "IP:address"; none: no subjectAltName at all) are given
    // apart, for the cases where they differ.
    Credentials IssueNamed(const std::string& commonName,
                           const std::vector<std::string>& alternatives) const;
    // The authority's certificate as a PEM file.
    void WriteCertificate(const std::filesystem::path& file) const;

private:
    Credentials IssueWith(const std::string& commonName,
                          const std::vector<std::string>& alternatives,
                          std::chrono::seconds validFrom, std::chrono::seconds validUntil) const;
    Credentials m_self;
};

class TlsAnswerServer {
public:
    enum class Mode {
        Answer,  // handshake, read one request, send the answer, close
        Stall,   // accept and hold the connection, sending and reading nothing
        Silent,  // handshake and read the request, then answer nothing until destroyed
        // As an HTTP proxy's tunnel: read a CONNECT request and answer 200,
        // then as Answer; so that a client can ask for any host name.
        AnswerAfterConnect,
    };
    // Listens on 127.0.0.1 and ::1 on the same free port.
    // delay: a pause before the handshake's answer, as from a far server.
    TlsAnswerServer(const Credentials& credentials, std::string answer, Mode mode = Mode::Answer,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~TlsAnswerServer();
    TlsAnswerServer(const TlsAnswerServer&) = delete;
    TlsAnswerServer& operator=(const TlsAnswerServer&) = delete;

    int port() const { return m_port; }
    // "https://<host>:<port>/info.asmx".
    std::string url(const std::string& host = "localhost") const;
    // Connections accepted, and requests that came in over a finished handshake.
    int connections() const { return m_connections.load(); }
    int requests() const { return m_requests.load(); }
    // Handshakes that resumed an earlier session (by ticket) instead of a full one.
    int resumed() const { return m_resumed.load(); }
    // Later connections get these credentials, in a context with ticket keys
    // of its own: as a host whose certificate was changed.
    void replaceCredentials(const Credentials& credentials);
    // The negotiated protocol of the last handshake ("TLSv1.3"), empty before.
    std::string lastProtocol() const;
    // The bytes of the last request.
    std::string lastRequest() const;
    // The head of the last CONNECT request (AnswerAfterConnect).
    std::string lastConnect() const;
    // Whether it also listens on ::1.
    bool listensOnIpv6() const { return m_listen.size() > 1; }

private:
    void Run();
    void Serve(int fd);

    Credentials m_credentials;
    std::string m_answer;
    Mode m_mode;
    std::chrono::milliseconds m_delay;
    std::shared_ptr<void> m_context;  // SSL_CTX, guarded by m_mutex
    std::vector<int> m_listen;
    std::vector<int> m_held;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_resumed{0};
    mutable std::mutex m_mutex;
    std::string m_lastProtocol;
    std::string m_lastRequest;
    std::string m_lastConnect;
    std::thread m_thread;
};

}  // namespace kovra::test
