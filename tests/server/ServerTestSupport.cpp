// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "Checksum.h"
#include "infoSoapProxy.h"

namespace kovra::test {

// Narrows QueryChecksum's value to the signed 32-bit type that t takes in CallService and
// QueryEnvelope.
std::int32_t ChecksumOf(const std::string& bytes) {
    return static_cast<std::int32_t>(QueryChecksum(bytes));
}

CallResult CallService(const std::string& endpoint, const std::optional<std::string>& str,
                       const std::optional<std::string>& key, const std::optional<std::string>& ver,
                       std::optional<std::int32_t> t, int timeoutSeconds) {
    // Each given optional is copied into a local string, and the request points at that local, so
    // the locals must stay alive until Query returns.
    std::string strValue = str.value_or("");
    std::string keyValue = key.value_or("");
    std::string verValue = ver.value_or("");
    _ns1__Query request;
    // A nullopt becomes a null pointer, not a pointer to an empty string, so "missing" and "empty"
    // reach the proxy differently.
    request.str = str ? &strValue : nullptr;
    request.key = key ? &keyValue : nullptr;
    request.ver = ver ? &verValue : nullptr;
    // With no t given, it is the checksum of strValue, which is the checksum of "" when str is
    // nullopt.
    request.t = t.value_or(ChecksumOf(strValue));
    _ns1__QueryResponse response;

    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    // The same UTF-8 string mode is set for input and output, as well as on construction.
    proxy.soap->imode = SOAP_C_UTFSTRING;
    proxy.soap->omode = SOAP_C_UTFSTRING;
    // Zero or a negative value keeps the proxy's own timeouts.
    if (timeoutSeconds > 0) {
        proxy.soap->transfer_timeout = timeoutSeconds;
        proxy.soap->recv_timeout = timeoutSeconds;
    }
    CallResult out;
    out.rc = proxy.Query(endpoint.c_str(), nullptr, &request, &response);
    if (out.rc == SOAP_OK) {
        if (response.QueryResult) out.result = *response.QueryResult;
    } else if (const char* reason = proxy.soap_fault_string()) {
        out.fault = reason;
    }
    // QueryResult is copied into out before destroy releases what the call allocated.
    proxy.destroy();
    return out;
}

std::string RawExchange(int port, const std::string& bytes) {
    // A socket that cannot be made gives an empty answer, the same as a server that says nothing.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE, and on an error sending stops but whatever answer came
        // is still read.
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // The loop ends on close (0) or an error (negative).
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

int HttpStatus(const std::string& answer) {
    // The answer must start with "HTTP/1."; the status is the number after the first space, e.g.
    // "HTTP/1.1 431 ..." gives 431, and atoi gives 0 when no digits follow.
    if (answer.rfind("HTTP/1.", 0) != 0) return 0;
    const auto blank = answer.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

std::string QueryEnvelope(const std::string& str, const std::string& ver, std::int32_t t,
                          const std::string& key) {
    // The key element is written only for a non-empty key, so this helper cannot send an empty key
    // element.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ns1=\"http://query.belmaro.example/\"><SOAP-ENV:Body><ns1:Query><ns1:str>" +
           str + "</ns1:str>" + (key.empty() ? "" : "<ns1:key>" + key + "</ns1:key>") +
           "<ns1:ver>" + ver + "</ns1:ver><ns1:t>" + std::to_string(t) +
           "</ns1:t></ns1:Query></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::string Post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders) {
    // extraHeaders is inserted as-is before Content-Length, so each of its headers must end in
    // CRLF.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: application/soap+xml; charset=utf-8\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Binding the local side to `from` before connect makes the server see the connection as coming
// from that address; the local port stays 0, so the system picks it.
LoopbackClient::LoopbackClient(int port, const char* from) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // errno is read right after connect, before any other call can change it.
    m_connectError = m_connected ? 0 : errno;
}

// The moved-from object gets -1, so its destructor's Close does nothing.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_connected(other.m_connected),
      m_connectError(other.m_connectError) {}

// A single send: a partial write counts as failure.
bool LoopbackClient::Send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

void LoopbackClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    // Setting -1 makes a second Close, including the destructor's, a no-op.
    m_fd = -1;
}

bool LoopbackClient::ReadToEnd(std::string& answer, double boundSeconds, int stepMillis,
                               const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    // The bound is checked only between steps, so the loop can run over it by up to stepMillis
    // plus the time step takes.
    while (SecondsSince(start) < boundSeconds) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, stepMillis) == 0) {
            if (step) step();
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Both a close (0) and a reset or other error (negative) count as the end.
        if (n <= 0) return true;  // closed, or reset
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

bool LoopbackClient::ReadAtLeast(std::string& answer, std::size_t size, double boundSeconds) {
    const auto start = std::chrono::steady_clock::now();
    while (answer.size() < size && SecondsSince(start) < boundSeconds) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 0) continue;
        char buffer[4096];
        // Asks for no more than is still missing, e.g. for size 12 with 5 bytes held, at most 7,
        // so no bytes beyond size are taken off the socket.
        const ssize_t n = ::recv(m_fd, buffer, std::min(sizeof buffer, size - answer.size()), 0);
        if (n <= 0) return false;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer.size() >= size;
}

DatabaseWriteLock::DatabaseWriteLock(const std::string& db) {
    // READWRITE without CREATE means the database file must already exist. BEGIN IMMEDIATE takes
    // the write lock at once; if opening or beginning fails, the handle is closed and left null,
    // so Held() reports false.
    if (sqlite3_open_v2(db.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

void DatabaseWriteLock::Release() {
    if (!m_db) return;
    // ROLLBACK ends the open transaction, which releases the lock; the pointer is then nulled so
    // that the destructor's later call returns early.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

}  // namespace kovra::test
