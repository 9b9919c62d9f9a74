// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace kovra::test {
namespace {

// Each served socket's receive and send timeout, so a client that stops mid-handshake or
// mid-request frees the one server thread after at most 5 s per blocked read or write.
constexpr int kIoTimeoutSeconds = 5;

// Declared ahead so MakeContext can use it; being noreturn, callers need no value after it.
[[noreturn]] void Fail(const char* what);

// A server context of its own (and so ticket keys of its own) for credentials.
std::shared_ptr<void> MakeContext(const Credentials& credentials) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) Fail("SSL_CTX_new");
    // The context is freed when its last holder lets go, so a connection in Serve that copied it
    // keeps it alive even if replaceCredentials swaps it meanwhile; if loading the credentials
    // fails, the exception drops owned and the context is freed.
    std::shared_ptr<void> owned(context, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
    if (SSL_CTX_use_certificate(context, credentials.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, credentials.key.get()) != 1)
        Fail("SSL_CTX_use_certificate");
    return owned;
}

// The OpenSSL error queue is printed before throwing, so a failing test shows which library call
// refused and why.
[[noreturn]] void Fail(const char* what) {
    ERR_print_errors_fp(stderr);
    throw std::runtime_error(what);
}

std::shared_ptr<EVP_PKEY> NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) Fail("EVP_EC_gen");
    return {key, EVP_PKEY_free};
}

// The v3 context names issuer and subject, so values such as "hash" and "keyid" are taken from the
// right certificates; the local extension is freed once added.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension || !X509_add_ext(certificate, extension, -1)) Fail("X509_add_ext");
    X509_EXTENSION_free(extension);
}

// A certificate for subject, signed by issuer (itself when null).
Credentials Make(const std::string& commonName, const Credentials* issuer,
                 std::chrono::seconds validFrom, std::chrono::seconds validUntil) {
    // Shared by every authority and thread, so each certificate made in the process gets a
    // distinct serial, from 1000 upwards.
    static std::atomic<long> serial{1000};
    Credentials made{std::shared_ptr<X509>(X509_new(), X509_free), NewKey()};
    X509* cert = made.certificate.get();
    // Versions count from zero: 2 is X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Offsets from now in seconds: Issue's default -24h gives notBefore = now - 86400, and an
    // expired case of -48h to -24h lies wholly in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom.count());
    X509_gmtime_adj(X509_getm_notAfter(cert), validUntil.count());
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    // Only names the issuer; nothing is signed here, since callers add extensions first and call
    // Sign last, as the signature covers them.
    X509* issuerCert = issuer ? issuer->certificate.get() : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    return made;
}

void Sign(Credentials& made, const Credentials& issuer) {
    // Signed with the issuer's key over SHA-256; for the self-signed authority made and issuer are
    // the same credentials.
    if (!X509_sign(made.certificate.get(), issuer.key.get(), EVP_sha256())) Fail("X509_sign");
}

// Reads one HTTP request: first until the blank line, then as many body bytes as Content-Length
// says. Example: the head ends at offset 200 and announces 350, so need = 200 + 4 + 350 = 554.
// Without the header the request ends at the blank line; false means the peer closed or a read
// failed first.
bool ReadAll(SSL* ssl, std::string& request) {
    char buffer[4096];
    std::size_t need = std::string::npos;
    // need stays npos until the head is complete, so the loop keeps reading until then.
    while (request.size() < need) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        request.append(buffer, static_cast<std::size_t>(n));
        if (need == std::string::npos) {
            const std::size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            std::size_t length = 0;
            const std::size_t at = request.find("Content-Length: ");
            // Only a header before the blank line counts, and the match is case-sensitive; at + 16
            // skips "Content-Length: ".
            if (at != std::string::npos && at < end)
                length = std::strtoul(&request[at + 16], nullptr, 10);
            need = end + 4 + length;
        }
    }
    return true;
}

}  // namespace

// Marks itself a CA allowed to sign certificates and gives a key identifier that issued
// certificates' "keyid" refers to, then signs itself last.
TestAuthority::TestAuthority(const std::string& commonName)
    : m_self(Make(commonName, nullptr, -std::chrono::hours(24), std::chrono::hours(240))) {
    X509* cert = m_self.certificate.get();
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Sign(m_self, m_self);
}

Credentials TestAuthority::Issue(const std::vector<std::string>& names,
                                 std::chrono::seconds validFrom,
                                 std::chrono::seconds validUntil) const {
    std::vector<std::string> alternatives;
    for (const std::string& name : names)
        alternatives.push_back(name.starts_with("IP:") ? name : "DNS:" + name);
    return IssueWith(names.empty() ? "server" : names.front(), alternatives, validFrom, validUntil);
}

Credentials TestAuthority::IssueNamed(const std::string& commonName,
                                      const std::vector<std::string>& alternatives) const {
    return IssueWith(commonName, alternatives, -std::chrono::hours(24), std::chrono::hours(24));
}

Credentials TestAuthority::IssueWith(const std::string& commonName,
                                     const std::vector<std::string>& alternatives,
                                     std::chrono::seconds validFrom,
                                     std::chrono::seconds validUntil) const {
    Credentials made = Make(commonName, &m_self, validFrom, validUntil);
    X509* cert = made.certificate.get();
    std::string joined;
    for (const std::string& alternative : alternatives)
        joined += (joined.empty() ? "" : ",") + alternative;
    AddExtension(cert, m_self.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    // Marks the certificate for server authentication only.
    AddExtension(cert, m_self.certificate.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(cert, m_self.certificate.get(), NID_authority_key_identifier, "keyid");
    if (!joined.empty())
        AddExtension(cert, m_self.certificate.get(), NID_subject_alt_name, joined.c_str());
    Sign(made, m_self);
    return made;
}

void TestAuthority::WriteCertificate(const std::filesystem::path& file) const {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    PEM_write_X509(out, m_self.certificate.get());
    std::fclose(out);
}

TlsAnswerServer::TlsAnswerServer(const Credentials& credentials, std::string answer, Mode mode,
                                 std::chrono::milliseconds delay)
    : m_credentials(credentials), m_answer(std::move(answer)), m_mode(mode), m_delay(delay) {
    // A context per server, made before any socket.
    m_context = MakeContext(credentials);

    // IPv4 first, on a port the system picks; IPv6 on the same port when it can.
    const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the system for a free one; getsockname reads back which.
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a4;
    if (v4 < 0 || ::bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 ||
        ::listen(v4, 16) != 0 || ::getsockname(v4, reinterpret_cast<sockaddr*>(&a4), &len) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    m_listen.push_back(v4);
    m_port = ntohs(a4.sin_port);
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6 >= 0) {
        const int on = 1;
        ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = in6addr_loopback;
        a6.sin6_port = htons(static_cast<uint16_t>(m_port));
        if (::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(v6, 16) == 0)
            m_listen.push_back(v6);
        else
            ::close(v6);
    }
    // The wake pipe must exist before the thread polls it.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // Started last, once every listening socket and the pipe are in place, since Run reads
    // m_listen without the lock.
    m_thread = std::thread([this] { Run(); });
}

TlsAnswerServer::~TlsAnswerServer() {
    // The byte is never read, so it stays readable and wakes both Run's poll and a Silent Serve's
    // poll; held Stall sockets close only after the thread has ended.
    const char stop = 'x';
    (void)!::write(m_wake[1], &stop, 1);
    if (m_thread.joinable()) m_thread.join();
    for (int fd : m_listen) ::close(fd);
    for (int fd : m_held) ::close(fd);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::string TlsAnswerServer::url(const std::string& host) const {
    // The host goes in as given, so an IPv6 caller passes it bracketed, as "[::1]".
    return "https://" + host + ":" + std::to_string(m_port) + "/info.asmx";
}

void TlsAnswerServer::replaceCredentials(const Credentials& credentials) {
    // Made outside the lock; connections already in Serve keep the context they copied.
    std::shared_ptr<void> context = MakeContext(credentials);
    std::lock_guard lock(m_mutex);
    m_context = std::move(context);
}

std::string TlsAnswerServer::lastProtocol() const {
    std::lock_guard lock(m_mutex);
    return m_lastProtocol;
}

std::string TlsAnswerServer::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

std::string TlsAnswerServer::lastConnect() const {
    std::lock_guard lock(m_mutex);
    return m_lastConnect;
}

// One thread serves connections one after another, so a connection's counters are settled before
// the next is accepted, which tests counting across lookups rely on.
void TlsAnswerServer::Run() {
    // OpenSSL's writes to a client that has gone would raise SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}};
        for (int fd : m_listen) fds.push_back({fd, POLLIN, 0});
        // A failed poll, such as one interrupted by a signal, is retried.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        // The wake is checked first, so pending connections are dropped at shutdown.
        if (fds[0].revents) return;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counts every accepted socket, stalled ones and failed handshakes included.
            ++m_connections;
            if (m_mode == Mode::Stall) {
                // Kept open and never read, so the client's handshake waits only on its own
                // bounds.
                m_held.push_back(fd);
                continue;
            }
            Serve(fd);
            ::close(fd);
        }
    }
}

void TlsAnswerServer::Serve(int fd) {
    // A client that gives up mid-handshake must not hold the server.
    timeval timeout{kIoTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // As servers do: the handshake's flights are not held back by Nagle.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Sleeps before reading anything, so the client's first handshake flight waits that long for
    // an answer.
    if (m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
    if (m_mode == Mode::AnswerAfterConnect) {
        // Byte by byte, so that nothing of the handshake after it is taken.
        std::string head;
        char c;
        // Stops at the blank line, at 8192 bytes, at end of stream or at the read timeout.
        while (!head.ends_with("\r\n\r\n") && head.size() < 8192 && ::read(fd, &c, 1) == 1)
            head += c;
        {
            std::lock_guard lock(m_mutex);
            m_lastConnect = head;
        }
        static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        // Anything but a complete CONNECT head ends the connection without TLS; Run closes the
        // socket.
        if (!head.starts_with("CONNECT ") || !head.ends_with("\r\n\r\n") ||
            ::write(fd, kEstablished, sizeof kEstablished - 1) != sizeof kEstablished - 1)
            return;
    }
    std::shared_ptr<void> context;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock since replaceCredentials may swap it at any time.
        context = m_context;
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context.get()));
    SSL_set_fd(ssl, fd);
    std::string request;
    // A client that refuses the certificate aborts the handshake here, so no request is read or
    // counted.
    const bool accepted = SSL_accept(ssl) == 1;
    // Counted even when the client hangs up before the new tickets are out.
    if (SSL_session_reused(ssl)) ++m_resumed;
    if (accepted) {
        {
            std::lock_guard lock(m_mutex);
            // For example "TLSv1.3".
            m_lastProtocol = SSL_get_version(ssl);
        }
        if (ReadAll(ssl, request)) {
            ++m_requests;
            {
                std::lock_guard lock(m_mutex);
                m_lastRequest = request;
            }
            // Waits on the wake pipe, at most 60 s, without consuming its byte.
            if (m_mode == Mode::Silent) {
                // Until the destructor wakes the server (bounded all the same).
                pollfd wake{m_wake[0], POLLIN, 0};
                ::poll(&wake, 1, 60 * 1000);
            } else {
                SSL_write(ssl, m_answer.data(), static_cast<int>(m_answer.size()));
                // Sends close_notify without waiting for the client's.
                SSL_shutdown(ssl);
            }
        }
    }
    // Clears this connection's errors so they do not show up in a later Fail's print.
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace kovra::test
