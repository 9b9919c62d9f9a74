// SPDX-License-Identifier: GPL-3.0-or-later
#include "AdminRoutes.h"

#include <chrono>

namespace kovra::server {

namespace {

// The body's length and Connection: close let the peer read exactly one answer before the
// connection ends; no-store keeps caches from serving old health or counters.
std::string PlainAnswer(int status, const char* reason, const char* type, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// Only a head that framed cleanly is looked at. The target is cut at the first space and at any
// query, so "GET /metrics?x=1 HTTP/1.1" gives Metrics, and any other method or path gives None.
AdminPath AdminPathOf(std::string_view request, const RequestHead& head) {
    if (head.refusal != 0 || head.headLength == 0) return AdminPath::None;
    const std::string_view line = request.substr(0, request.find_first_of("\r\n"));
    if (!line.starts_with("GET ")) return AdminPath::None;
    std::string_view target = line.substr(4);
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    if (target == "/healthz") return AdminPath::Health;
    if (target == "/metrics") return AdminPath::Metrics;
    return AdminPath::None;
}

// Any path other than Metrics gets the health answer.
std::string AdminAnswer(AdminPath path, DeviceStore& store, const ServerMetrics& metrics,
                        RequestLog& log) {
    if (path == AdminPath::Metrics) {
        return PlainAnswer(200, "OK", "text/plain; version=0.0.4; charset=utf-8", metrics.Render());
    }
    std::string why;
    std::string fault;
    if (store.Healthy(&why, &fault))
        return PlainAnswer(200, "OK", "text/plain; charset=utf-8", "ok\n");
    // Whoever may ask learns the fault; the paths behind it are for
    // the operator's log.
    log.DatabaseFailure(why, std::chrono::steady_clock::now());
    return PlainAnswer(503, "Service Unavailable", "text/plain; charset=utf-8",
                       "unavailable: " + fault + "\n");
}

}  // namespace kovra::server
