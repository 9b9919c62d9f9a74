// SPDX-License-Identifier: GPL-3.0-or-later
// The admin paths an allowed peer may ask (--admin-allow): GET /healthz,
// whether the database answers, and GET /metrics, the counters in
// Prometheus' text format. Neither writes to the database.
#pragma once

#include <string>
#include <string_view>

#include "DeviceStore.h"
#include "RequestFraming.h"
#include "RequestLog.h"
#include "ServerMetrics.h"

namespace kovra::server {

// The admin paths: GET /healthz and GET /metrics, with or without a query.
enum class AdminPath { None, Health, Metrics };

// Which admin path the whole request asks, if any.
AdminPath AdminPathOf(std::string_view request, const RequestHead& head);

// The whole HTTP answer to the path; a database that does not answer goes
// to the log.
std::string AdminAnswer(AdminPath path, DeviceStore& store, const ServerMetrics& metrics,
                        RequestLog& log);

}  // namespace kovra::server
