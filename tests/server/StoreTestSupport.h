// SPDX-License-Identifier: GPL-3.0-or-later
// For the tests of a store that several processes share: paid lookups
// spread over kovra-server processes, the file's soundness as an outside
// connection sees it, and databases as earlier versions wrote them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kovra::test {

// Threads making paid lookups one after the other with one key, over the
// endpoints given, counting the paid answers that arrived.
class PaidLoad {
public:
    PaidLoad(std::string key, int threads);
    ~PaidLoad();
    PaidLoad(const PaidLoad&) = delete;
    PaidLoad& operator=(const PaidLoad&) = delete;

    void AddEndpoint(const std::string& endpoint);
    // Stops sending to the endpoint and waits for its lookups under way.
    void RemoveEndpoint(const std::string& endpoint);
    void Stop();

    long Paid() const { return m_paid; }
    // Lookups without a paid answer: the server may or may not have charged
    // them (killed after the spend, before the answer).
    long Failed() const { return m_failed; }
    std::string LastFailure() const;

private:
    struct Target {
        std::string endpoint;
        std::atomic<int> busy{0};
    };
    void Run(std::size_t index);

    std::string m_key;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Target>> m_targets;
    std::string m_lastFailure;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_paid{0};
    std::atomic<long> m_failed{0};
    std::vector<std::thread> m_threads;
};

// Whether the answer is a paid one.
bool IsPaidAnswer(const std::optional<std::string>& result);

// The first row of PRAGMA integrity_check through an outside connection.
std::string IntegrityCheck(const std::string& db);

// The bytes in lower-case hexadecimal.
std::string Hex(const unsigned char* bytes, unsigned size);

// The plain SHA-256 (hexadecimal) under which earlier versions stored keys.
std::string PlainDigest(const std::string& key);

// Writes a database as earlier versions did: schema 1, keys as plain
// digests, no secret file, one model code. Empty, or what went wrong.
std::string MakeOldFormatDatabase(const std::string& path,
                                  const std::vector<std::pair<std::string, std::int64_t>>& keys);

// A loopback port nobody listens on: a PostgreSQL database there is
// reached for and refused at once.
int ClosedPort();

}  // namespace kovra::test
