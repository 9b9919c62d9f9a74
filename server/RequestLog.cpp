// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestLog.h"

#include <ctime>

namespace kovra::server {

namespace {

constexpr auto kRefusalLogInterval = std::chrono::minutes(1);
constexpr auto kDatabaseReportInterval = std::chrono::seconds(10);
// Addresses remembered before the ones refused over a minute ago are let go.
constexpr std::size_t kRefusalMemory = 4096;

}  // namespace

void RequestLog::Request(const std::string& peer, const char* kind, const char* outcome) {
    if (!m_out) return;
    std::lock_guard lock(m_mutex);
    Write(peer, kind, outcome);
}

void RequestLog::Refused(const std::string& peer, const char* outcome, Clock::time_point now,
                         const std::string& group) {
    // One line per peer and outcome a minute, however many are refused: one
    // host may have many addresses (an IPv6 /64), each of them one line
    // otherwise.
    const std::string key =
        std::string(outcome) + ' ' + (group.empty() ? peer.substr(0, peer.rfind(':')) : group);
    std::lock_guard lock(m_mutex);
    auto [it, fresh] = m_refusalLogged.try_emplace(key, now);
    if (!fresh && now - it->second < kRefusalLogInterval) return;
    it->second = now;
    if (m_out) Write(peer, "-", outcome);
    if (m_refusalLogged.size() > kRefusalMemory) {
        std::erase_if(m_refusalLogged,
                      [&](const auto& entry) { return now - entry.second >= kRefusalLogInterval; });
    }
}

void RequestLog::DatabaseFailure(const std::string& why, Clock::time_point now) {
    if (!m_out) return;
    std::lock_guard lock(m_mutex);
    if (m_lastDatabaseReport != Clock::time_point{} &&
        now - m_lastDatabaseReport < kDatabaseReportInterval) {
        return;
    }
    m_lastDatabaseReport = now;
    std::fprintf(m_out, "kovra-server: database failure: %s\n",
                 why.empty() ? "unknown" : why.c_str());
    std::fflush(m_out);
}

void RequestLog::Write(const std::string& peer, const char* kind, const char* outcome) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(m_out, "%s %s %s %s\n", stamp, peer.c_str(), kind, outcome);
    std::fflush(m_out);
}

}  // namespace kovra::server
