// SPDX-License-Identifier: GPL-3.0-or-later
// What GET /metrics tells: the counters of this process since it started,
// in Prometheus' text format (version 0.0.4). Any thread may count; nothing
// here touches the database.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kovra::server {

class ServerMetrics {
public:
    // storeKind: "sqlite" or "postgresql".
    ServerMetrics(std::string storeKind, std::string version);
    ServerMetrics(const ServerMetrics&) = delete;
    ServerMetrics& operator=(const ServerMetrics&) = delete;

    // A request a worker answered (not /healthz or /metrics, nor a 408 or
    // a 503 of a stop, which the event loop answers), with the outcome its
    // log line gives, and the time from its arrival in whole to its answer.
    void Request(const std::string& outcome, double seconds);
    // A request not whole within the time-out (answered 408).
    void Timeout();
    // A connection closed for a cap, with the log's outcome.
    void Refused(const std::string& cause);
    void DatabaseFailure();
    void OpenConnections(std::int64_t open) { m_open.store(open, std::memory_order_relaxed); }

    std::string Render() const;

    // The bucket bounds of the lookup time histogram, in seconds.
    static constexpr std::array<double, 12> kBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   0.5,   1,    2.5};

private:
    const std::string m_storeKind;
    const std::string m_version;
    const double m_startTime;  // seconds since the epoch

    mutable std::mutex m_mutex;
    // Under m_mutex.
    std::map<std::string, std::uint64_t> m_outcomes;
    std::map<std::string, std::uint64_t> m_refused;
    std::array<std::uint64_t, kBuckets.size()> m_bucketCounts{};
    std::uint64_t m_lookups = 0;
    double m_lookupSeconds = 0;
    std::uint64_t m_paid = 0;

    std::atomic<std::uint64_t> m_timeouts{0};
    std::atomic<std::uint64_t> m_databaseFailures{0};
    std::atomic<std::int64_t> m_open{0};
};

}  // namespace kovra::server
