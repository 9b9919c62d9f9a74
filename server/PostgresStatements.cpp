// SPDX-License-Identifier: GPL-3.0-or-later
// The paid lookup's SQL and every statement prepared once per connection.
#include "PostgresStatements.h"

namespace kovra::server::postgres {

namespace {

// The paid lookup: all of its SQL is here (kovra_spend, and
// kovra_spend_refusal when it took nothing; the kovra_paid_* statements do
// both with the reads). One statement takes the
// credit unless the key is past its end date or has spent its daily limit,
// and counts it in the key's own row, which holds its open day in the
// ledger (spent_day, spent_today, last_used): the spend writes no other row
// and runs no trigger function, so it costs what it cost before the ledger,
// and stays one statement, one transaction and one round trip. When a
// key's day changes, the trigger kovra_key_ledger moves the day before into
// key_ledger_closed, in the same statement.
#define KOVRA_SPEND                                                                                \
    "UPDATE query_key SET credits = credits - 1, spent_today = CASE WHEN spent_day = " KOVRA_TODAY \
    " THEN spent_today + 1 ELSE 1 END, spent_day = " KOVRA_TODAY ", last_used = " KOVRA_NOW        \
    " WHERE key_digest = $1 AND credits > 0 AND (expires IS NULL OR expires >= " KOVRA_TODAY       \
    ") AND (daily_limit IS NULL OR spent_day IS DISTINCT FROM " KOVRA_TODAY                        \
    " OR spent_today < daily_limit) RETURNING credits"
// Why a key took nothing: credits, expired, daily limit, spent today.
#define KOVRA_REFUSAL(key)                                                   \
    key ".credits, coalesce(" key ".expires < " KOVRA_TODAY ", false), " key \
        ".daily_limit, "                                                     \
        "CASE WHEN " key ".spent_day = " KOVRA_TODAY " THEN " key ".spent_today ELSE 0 END"
constexpr const char* kSpendSql = KOVRA_SPEND;
constexpr const char* kSpendRefusalSql =
    "SELECT " KOVRA_REFUSAL("k") " FROM query_key k WHERE k.key_digest = $1";

// A paid lookup in one statement, one round trip: the model ($3 in the
// table), the device record ($2) and the spend ($1) as above, with why the
// key took nothing. The reads and the key's row for the refusal are as the
// statement found them; the credits left are those after the spend. An
// error anywhere undoes the whole statement, so a read that fails spends
// nothing.
#define KOVRA_PAID(model) \
    "WITH spent AS (" KOVRA_SPEND ") SELECT (SELECT credits FROM spent), " model         \
    ", d.model, d.purchase_date, d.purchase_country, d.warranty, d.activation_lock, "   \
    KOVRA_REFUSAL("k") " FROM (VALUES (1)) one LEFT JOIN device d ON d.id = $2"         \
    " LEFT JOIN query_key k ON k.key_digest = $1"

}  // namespace

// Prepared once per connection, in the order of PostgresStore::Statement.
const std::array<PreparedStatement, 12> kStatements{{
    {"kovra_tac", "SELECT model FROM tac WHERE tac = $1"},
    {"kovra_serial", "SELECT model FROM serial_model WHERE code = $1"},
    {"kovra_device",
     "SELECT model, purchase_date, purchase_country, warranty, activation_lock "
     "FROM device WHERE id = $1"},
    // One statement: servers spending from one key at once queue on its row,
    // and none sees a credit another has taken.
    {"kovra_spend", kSpendSql},
    {"kovra_key_credits", "SELECT credits FROM query_key WHERE key_digest = $1"},
    {"kovra_add_key",
     "INSERT INTO query_key (key_digest, credits) VALUES ($1, $2) ON CONFLICT (key_digest) "
     "DO UPDATE SET credits = query_key.credits + excluded.credits RETURNING credits"},
    {"kovra_remove_key", "DELETE FROM query_key WHERE key_digest = $1"},
    {"kovra_spend_refusal", kSpendRefusalSql},
    {"kovra_health", "SELECT count(*) FROM service_info"},
    {"kovra_paid_tac", KOVRA_PAID("(SELECT model FROM tac WHERE tac = $3)")},
    {"kovra_paid_serial", KOVRA_PAID("(SELECT model FROM serial_model WHERE code = $3)")},
    {"kovra_paid_device", KOVRA_PAID("NULL")},
}};

}  // namespace kovra::server::postgres
