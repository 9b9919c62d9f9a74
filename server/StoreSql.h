// SPDX-License-Identifier: GPL-3.0-or-later
// The SQL that the SQLite and the PostgreSQL store write the same way: the
// key ledger's tables and view, the inventory's and the ledger's reads, and
// the names of the model tables an import fills. Macros where each store's
// clock (now, today as text in UTC), integer type or placeholder joins in,
// so that each statement is still one constant.
#pragma once

#include "DeviceStore.h"

// The ledger's closed rows, the view that adds each key's open day (the
// spends counted in its own row), and the "carried" line of every key held
// before the ledger existed.
#define KOVRA_LEDGER_TABLES(integer, today, now)                                         \
    "CREATE TABLE key_ledger_closed ("                                                   \
    " key_id " integer                                                                   \
    " NOT NULL, kind TEXT NOT NULL, day TEXT NOT NULL, at TEXT NOT NULL,"                \
    " credits " integer                                                                  \
    " NOT NULL);"                                                                        \
    "CREATE INDEX key_ledger_closed_key ON key_ledger_closed (key_id);"                  \
    "CREATE UNIQUE INDEX key_ledger_closed_spent_day ON key_ledger_closed (key_id, day)" \
    " WHERE kind = 'spent';"                                                             \
    "CREATE VIEW key_ledger (key_id, kind, day, at, credits) AS"                         \
    " SELECT key_id, kind, day, at, credits FROM key_ledger_closed UNION ALL"            \
    " SELECT id, 'spent', spent_day, last_used, -spent_today FROM query_key"             \
    " WHERE spent_today > 0;"                                                            \
    "INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"                     \
    " SELECT id, 'carried', " today ", " now ", credits FROM query_key;"

// One key as the inventory shows it (KeyInfo's fields in order), from
// query_key k; daysAgo29 is the day 29 days before today.
#define KOVRA_KEY_INFO(today, daysAgo29)                                                         \
    "SELECT k.id, coalesce(k.label, ''), k.credits,"                                             \
    " coalesce((SELECT -sum(l.credits) FROM key_ledger l WHERE l.key_id = k.id"                  \
    " AND l.kind = 'spent' AND l.day = " today                                                   \
    "), 0),"                                                                                     \
    " coalesce((SELECT -sum(l.credits) FROM key_ledger l WHERE l.key_id = k.id"                  \
    " AND l.kind = 'spent' AND l.day >= " daysAgo29                                              \
    "), 0),"                                                                                     \
    " coalesce(k.created_at, ''),"                                                               \
    " coalesce((SELECT max(l.at) FROM key_ledger l WHERE l.key_id = k.id AND l.kind = 'spent')," \
    " ''),"                                                                                      \
    " coalesce(k.expires, ''), k.daily_limit FROM query_key k"

// A key's ledger, newest first (LedgerEntry's fields: at, kind, day,
// credits); id is the placeholder of the key's id.
#define KOVRA_KEY_HISTORY(id) \
    "SELECT at, kind, day, credits FROM key_ledger WHERE key_id = " id " ORDER BY at DESC, kind"

namespace kovra::server {

// The model table an import fills and an export reads, and its code column.
inline const char* TableOf(ModelTable table) {
    return table == ModelTable::Tac ? "tac" : "serial_model";
}
inline const char* CodeColumnOf(ModelTable table) {
    return table == ModelTable::Tac ? "tac" : "code";
}

}  // namespace kovra::server
