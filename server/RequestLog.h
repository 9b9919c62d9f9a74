// SPDX-License-Identifier: GPL-3.0-or-later
// The service's log: one line per request, and two lines held to a rate,
// since under a flood or an outage every request would bring the same one:
// connections closed for a cap (one per peer and outcome a minute) and the
// cause of database faults (one every 10 s). Any thread may write to it.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kovra::server {

class RequestLog {
public:
    using Clock = std::chrono::steady_clock;

    explicit RequestLog(FILE* out) : m_out(out) {}  // null: nothing is written
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // "2024-05-01T12:00:00Z 127.0.0.1:51234 imei paid": the time (UTC), the
    // peer, the identifier's kind and the outcome; never the key.
    void Request(const std::string& peer, const char* kind, const char* outcome);
    // A connection closed for a cap: as soon as it was accepted, or to make
    // room for a newer one. peer is "address:port"; group is what the
    // per-peer cap counts (PeerGroup), empty for the peer's address.
    void Refused(const std::string& peer, const char* outcome, Clock::time_point now,
                 const std::string& group = {});
    // Why lookups get the database fault, for the operator.
    void DatabaseFailure(const std::string& why, Clock::time_point now);

private:
    void Write(const std::string& peer, const char* kind, const char* outcome);

    FILE* m_out;
    std::mutex m_mutex;
    // Under m_mutex.
    // By outcome and peer group.
    std::unordered_map<std::string, Clock::time_point> m_refusalLogged;
    Clock::time_point m_lastDatabaseReport{};
};

}  // namespace kovra::server
