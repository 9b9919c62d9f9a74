// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerMetrics.h"

#include <chrono>
#include <cstdio>

namespace kovra::server {

namespace {

// Label values escaped as the text format wants them.
std::string Label(const std::string& value) {
    // Escapes a label value for double quotes. Backslash and double quote get a backslash in
    // front, and a newline becomes the two characters \n; every other character, other control
    // characters included, is copied unchanged. Example: a"b becomes a\"b.
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    // %.9g keeps up to nine significant digits and drops trailing zeros, so bucket bounds print as
    // 0.0005 and 1, not 0.000500000. The 32-byte buffer holds any double in this form.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

void Head(std::string& out, const char* name, const char* type, const char* help) {
    // Writes the # HELP and # TYPE lines that come before a metric's samples. The help text is
    // inserted as is, so it must not contain a newline.
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

// m_startTime is the wall-clock time, as fractional seconds since the epoch, taken once at
// construction.
ServerMetrics::ServerMetrics(std::string storeKind, std::string version)
    : m_storeKind(std::move(storeKind)),
      m_version(std::move(version)),
      m_startTime(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                      .count()) {
    // The causes appear at 0 before the first, so that rates can be taken.
    for (const char* cause :
         {"refused-peer-limit", "refused-connection-limit", "closed-for-newer-connection"}) {
        m_refused[cause] = 0;
    }
}

// Every request, whatever its outcome, counts in m_lookups and the time sum. The buckets are
// cumulative: a request raises every bucket whose bound is at least its time. Example: 0.003 s
// skips 0.0005, 0.001 and 0.0025 and raises the other nine; a time above 2.5 s raises none and
// shows only in +Inf.
void ServerMetrics::Request(const std::string& outcome, double seconds) {
    std::lock_guard lock(m_mutex);
    ++m_outcomes[outcome];
    if (outcome == "paid") ++m_paid;
    ++m_lookups;
    m_lookupSeconds += seconds;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        if (seconds <= kBuckets[i]) ++m_bucketCounts[i];
    }
}

// A lone counter with no other field to keep in step, so an atomic with relaxed order needs no
// mutex.
void ServerMetrics::Timeout() { m_timeouts.fetch_add(1, std::memory_order_relaxed); }

void ServerMetrics::Refused(const std::string& cause) {
    std::lock_guard lock(m_mutex);
    // A cause not seen before gets a new entry that starts at zero before the increment.
    ++m_refused[cause];
}

void ServerMetrics::DatabaseFailure() {
    m_databaseFailures.fetch_add(1, std::memory_order_relaxed);
}

std::string ServerMetrics::Render() const {
    std::string out;
    // The mutex is held for the whole text, so outcomes, buckets, sum and count come from one
    // moment. The atomics are read in the same pass but may move on their own.
    std::lock_guard lock(m_mutex);
    Head(out, "kovra_lookups_total", "counter",
         "Requests a worker answered (lookups, faults and HTTP errors alike), by the outcome "
         "their log line gives; not GET /healthz or /metrics, nor requests answered 408 "
         "(kovra_request_timeouts_total) or 503 as the server stops.");
    for (const auto& [outcome, count] : m_outcomes) {
        out += "kovra_lookups_total{outcome=\"" + Label(outcome) + "\"} " + std::to_string(count) +
               "\n";
    }
    Head(out, "kovra_paid_lookups_total", "counter", "Paid lookups answered.");
    out += "kovra_paid_lookups_total " + std::to_string(m_paid) + "\n";
    Head(out, "kovra_credits_spent_total", "counter", "Credits spent by paid lookups.");
    // Rendered from m_paid, which counts one credit per paid lookup.
    out += "kovra_credits_spent_total " + std::to_string(m_paid) + "\n";
    Head(out, "kovra_lookup_duration_seconds", "histogram",
         "Time from a request's arrival in whole to its answer.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        out += "kovra_lookup_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
               std::to_string(m_bucketCounts[i]) + "\n";
    }
    // The +Inf bucket and _count both equal m_lookups, since the last cumulative bucket holds
    // every observation.
    out += "kovra_lookup_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(m_lookups) + "\n";
    out += "kovra_lookup_duration_seconds_sum " + Number(m_lookupSeconds) + "\n";
    out += "kovra_lookup_duration_seconds_count " + std::to_string(m_lookups) + "\n";
    Head(out, "kovra_open_connections", "gauge", "Client connections open now.");
    out += "kovra_open_connections " + std::to_string(m_open.load()) + "\n";
    Head(out, "kovra_refused_connections_total", "counter",
         "Connections closed for a cap, by cause.");
    for (const auto& [cause, count] : m_refused) {
        out += "kovra_refused_connections_total{cause=\"" + Label(cause) + "\"} " +
               std::to_string(count) + "\n";
    }
    Head(out, "kovra_request_timeouts_total", "counter",
         "Requests not whole within the request time-out (answered 408).");
    out += "kovra_request_timeouts_total " + std::to_string(m_timeouts.load()) + "\n";
    Head(out, "kovra_database_failures_total", "counter", "Lookups that got the database fault.");
    out += "kovra_database_failures_total " + std::to_string(m_databaseFailures.load()) + "\n";
    Head(out, "kovra_store_info", "gauge", "The kind of database this server uses.");
    out += "kovra_store_info{kind=\"" + Label(m_storeKind) + "\"} 1\n";
    Head(out, "kovra_build_info", "gauge", "The version of kovra-server.");
    out += "kovra_build_info{version=\"" + Label(m_version) + "\"} 1\n";
    Head(out, "process_start_time_seconds", "gauge",
         "Start time of the process since the epoch, in seconds.");
    char start[32];
    // Three decimals give millisecond resolution, which a double of seconds since the epoch still
    // holds.
    std::snprintf(start, sizeof start, "%.3f", m_startTime);
    out += std::string("process_start_time_seconds ") + start + "\n";
    return out;
}

}  // namespace kovra::server
