// SPDX-License-Identifier: GPL-3.0-or-later
// The statements the PostgreSQL store prepares on every connection, and
// the database's clock in SQL.
#pragma once

#include <array>

#include "PostgresStore.h"

// UTC, as the database's clock gives it: every server of the service counts
// the same day.
#define KOVRA_NOW "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
#define KOVRA_TODAY "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD')"

namespace kovra::server {

enum PostgresStore::Statement : int {
    kTac,
    kSerial,
    kDevice,
    kSpend,
    kKeyCredits,
    kAddKey,
    kRemoveKey,
    kSpendRefusal,
    kHealth,
    kPaidTac,
    kPaidSerial,
    kPaidDevice,
};

}  // namespace kovra::server

namespace kovra::server::postgres {

struct PreparedStatement {
    const char* name;
    const char* sql;
};

// Prepared once per connection, in the order of PostgresStore::Statement.
extern const std::array<PreparedStatement, 12> kStatements;

}  // namespace kovra::server::postgres
