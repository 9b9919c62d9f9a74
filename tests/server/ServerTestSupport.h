// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the server tests: the client's checksum, calls through the
// project's proxy and raw HTTP exchanges over loopback, a raw connection
// from any loopback address, a database write lock held from outside; and
// the temporary folder that every one of them uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "TempDir.h"

struct sqlite3;

namespace kovra::test {

// The t that the client sends for these bytes.
std::int32_t ChecksumOf(const std::string& bytes);

struct CallResult {
    int rc = -1;
    std::optional<std::string> result;  // QueryResult, when there was one
    std::string fault;                  // the fault's reason text, when rc != 0
};

// One Query through infoSoapProxy as the client makes it (string mode
// SOAP_C_UTFSTRING), with t computed from str unless given. A positive
// timeoutSeconds replaces the proxy's bound on the whole call.
CallResult CallService(const std::string& endpoint, const std::optional<std::string>& str,
                       const std::optional<std::string>& key,
                       const std::optional<std::string>& ver = std::string("1.0"),
                       std::optional<std::int32_t> t = std::nullopt, int timeoutSeconds = 0);

// Sends the bytes to 127.0.0.1:port, reads until the server closes, and
// returns all it answered (empty when nothing came).
std::string RawExchange(int port, const std::string& bytes);

// The status number of an HTTP answer, 0 when there is no status line.
int HttpStatus(const std::string& answer);

// A SOAP 1.2 request for Query, as the client writes it (with a key when
// one is given).
std::string QueryEnvelope(const std::string& str, const std::string& ver, std::int32_t t,
                          const std::string& key = "");

// An HTTP POST of body to path, with its Content-Length.
std::string Post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders = "");

// A connection to 127.0.0.1:port from a given loopback address (all of
// 127/8 is this machine), so that tests can be several peers.
class LoopbackClient {
public:
    explicit LoopbackClient(int port, const char* from = "127.0.0.1");
    ~LoopbackClient() { Close(); }
    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool Connected() const { return m_connected; }
    // errno of a connect that failed (ECONNREFUSED: nothing listens).
    int ConnectError() const { return m_connectError; }
    bool Send(const std::string& bytes);
    void Close();

    // Reads until the server closes (true) or the bound passes (false); each
    // quiet interval of stepMillis first calls step, e.g. to trickle a byte.
    bool ReadToEnd(std::string& answer, double boundSeconds, int stepMillis = 50,
                   const std::function<void()>& step = {});
    // Reads until at least `size` bytes have come; false after the bound.
    bool ReadAtLeast(std::string& answer, std::size_t size, double boundSeconds);

private:
    int m_fd = -1;
    bool m_connected = false;
    int m_connectError = 0;
};

// The write lock of a SQLite database, taken by a connection of the test's
// own (BEGIN IMMEDIATE) and held until Release() or the end of the object:
// a server's spend of a credit waits for it meanwhile.
class DatabaseWriteLock {
public:
    explicit DatabaseWriteLock(const std::string& db);
    ~DatabaseWriteLock() { Release(); }
    DatabaseWriteLock(const DatabaseWriteLock&) = delete;
    DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

    bool Held() const { return m_db != nullptr; }
    void Release();

private:
    sqlite3* m_db = nullptr;
};

}  // namespace kovra::test
