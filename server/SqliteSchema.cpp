// SPDX-License-Identifier: GPL-3.0-or-later
// The SQLite file's schema: made when the file is new, brought up to date
// in place when it is of an earlier version, and its seed data.
#include <sqlite3.h>

#include <array>

#include "SeedData.h"
#include "SqliteCheckpointer.h"
#include "SqliteForeignFile.h"
#include "SqliteStatement.h"
#include "SqliteStore.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace sqlite;

namespace {

// The inventory and the ledger, added to files of earlier versions in place
// (their servers read none of it and keep working on the file): key ids,
// labels, end dates and daily limits, and a ledger that triggers keep, so
// that every change of credits is in it, whoever makes it. The ledger
// (the view key_ledger) is the closed rows and each key's open day. The
// credits a key held before are its "carried" line.
constexpr const char* kLedgerSchema =
    "ALTER TABLE query_key ADD COLUMN id INTEGER;"
    "ALTER TABLE query_key ADD COLUMN label TEXT;"
    "ALTER TABLE query_key ADD COLUMN created_at TEXT;"
    "ALTER TABLE query_key ADD COLUMN expires TEXT;"
    "ALTER TABLE query_key ADD COLUMN daily_limit INTEGER;"
    "ALTER TABLE query_key ADD COLUMN spent_day TEXT;"
    "ALTER TABLE query_key ADD COLUMN spent_today INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE query_key ADD COLUMN last_used TEXT;"
    "UPDATE query_key SET id = rowid;"
    "CREATE UNIQUE INDEX query_key_id ON query_key (id);" KOVRA_LEDGER_TABLES(
        "INTEGER", KOVRA_TODAY, KOVRA_NOW)
    // Ids are never given twice, also after the newest key was removed.
    "CREATE TRIGGER key_ledger_added AFTER INSERT ON query_key BEGIN"
    " UPDATE query_key SET id = 1 + max(coalesce((SELECT max(id) FROM query_key), 0),"
    " coalesce((SELECT max(key_id) FROM key_ledger_closed), 0))"
    " WHERE rowid = new.rowid AND id IS NULL;"
    " UPDATE query_key SET created_at = " KOVRA_NOW
    " WHERE rowid = new.rowid AND created_at IS NULL;"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT id, 'added', " KOVRA_TODAY ", " KOVRA_NOW
    ", credits FROM query_key WHERE rowid = new.rowid;"
    " END;"
    "CREATE TRIGGER key_ledger_topped_up AFTER UPDATE OF credits ON query_key"
    " WHEN new.credits > old.credits BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (new.id, 'added', " KOVRA_TODAY ", " KOVRA_NOW
    ", new.credits - old.credits);"
    " END;"
    "CREATE TRIGGER key_ledger_day_closed AFTER UPDATE OF spent_day ON query_key"
    " WHEN old.spent_day IS NOT new.spent_day AND old.spent_today > 0 BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (old.id, 'spent', old.spent_day, old.last_used, -old.spent_today)"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = max(at, excluded.at);"
    " END;"
    // Credits taken without counting them in the row: a server of the
    // previous version, or the sqlite3 shell.
    "CREATE TRIGGER key_ledger_spent_elsewhere AFTER UPDATE OF credits ON query_key"
    " WHEN new.credits < old.credits AND new.spent_today IS old.spent_today"
    " AND new.spent_day IS old.spent_day BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (new.id, 'spent', " KOVRA_TODAY ", " KOVRA_NOW
    ", new.credits - old.credits)"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = excluded.at;"
    " END;"
    "CREATE TRIGGER key_ledger_removed AFTER DELETE ON query_key BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT old.id, 'spent', old.spent_day, old.last_used, -old.spent_today"
    " WHERE old.spent_today > 0"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = max(at, excluded.at);"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (old.id, 'removed', " KOVRA_TODAY ", " KOVRA_NOW
    ", -old.credits);"
    " END;";

}  // namespace

bool SqliteStore::Initialise(DemoKey demoKey, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + LastError();
        return false;
    };
    sqlite3_extended_result_codes(m_db, 1);
    // WAL lets lookups read while another connection spends a credit, and
    // a spend waits for no reader.
    std::string mode;
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            mode = ColumnText(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    if (mode != "wal") {
        if (mode.empty()) return fail("cannot set up the database");
        if (error)
            *error = "cannot use a write-ahead log beside the file (journal mode " + mode + ")";
        return false;
    }
    if (!Exec("PRAGMA synchronous=NORMAL") || !Exec(kJournalSizeLimit)) {
        return fail("cannot set up the database");
    }
    // Another process may be creating the same file: decide inside the lock.
    if (!Exec("BEGIN IMMEDIATE")) return fail("cannot lock the database");
    auto rollback = [&](const std::string& message) {
        Exec("ROLLBACK");
        if (error) *error = message;
        return false;
    };
    // Read again under the lock: another server may have made the file
    // meanwhile.
    std::string why;
    const auto contents = ReadContents(m_db, &why);
    if (!contents) return rollback(why);
    if (why = ForeignReason(m_db, *contents); !why.empty()) {
        return rollback(why + "; nothing was changed");
    }
    const int current = contents->userVersion;
    if (current == 1) {
        // The stored digests stay; each is replaced on its key's next use.
        if (!Exec("ALTER TABLE query_key RENAME COLUMN key_sha256 TO key_digest") ||
            !Exec("PRAGMA user_version = 2")) {
            return rollback("cannot update the database: " + LastError());
        }
    }
    if (current == 0 && !Exec(kSchemaTables)) {
        return rollback("cannot create the database: " + LastError());
    }
    if (!Exec(kServiceInfoTable)) return rollback("cannot update the database: " + LastError());
    {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(
            m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'key_ledger_closed'",
            -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return rollback("cannot read the database: " + LastError());
        }
        if (rc == SQLITE_DONE && !Exec(kLedgerSchema)) {
            return rollback("cannot update the database: " + LastError());
        }
    }
    if (contents->applicationId != kApplicationId &&
        !Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str())) {
        return rollback("cannot update the database: " + LastError());
    }
    if (!LoadSecret(&why)) return rollback(why);
    if (current == 0) {
        bool ok = true;
        auto seed = [&](const char* sql, auto&& bind, const auto& rows) {
            sqlite3_stmt* stmt = nullptr;
            if (!ok || sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
                ok = false;
                return;
            }
            for (const auto& row : rows) {
                bind(stmt, row);
                if (sqlite3_step(stmt) != SQLITE_DONE) {
                    ok = false;
                    break;
                }
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
        };
        auto bindModel = [](sqlite3_stmt* stmt, const SeedModel& row) {
            BindText(stmt, 1, row.code);
            BindText(stmt, 2, row.model);
        };
        seed("INSERT INTO tac (tac, model) VALUES (?1, ?2)", bindModel, SeedTacs());
        seed("INSERT INTO serial_model (code, model) VALUES (?1, ?2)", bindModel,
             SeedSerialModels());
        seed(
            "INSERT INTO device (id, model, purchase_date, purchase_country, warranty, "
            "activation_lock) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            [](sqlite3_stmt* stmt, const SeedDevice& row) {
                BindText(stmt, 1, row.id);
                BindText(stmt, 2, row.model);
                BindText(stmt, 3, row.purchaseDate);
                BindText(stmt, 4, row.purchaseCountry);
                BindText(stmt, 5, row.warranty);
                sqlite3_bind_int(stmt, 6, row.activationLock ? 1 : 0);
            },
            SeedDevices());
        if (demoKey == DemoKey::With) {
            const std::string demo = KeyDigest(kDemoKey);
            struct Demo {
                std::string_view digest;
                std::int64_t credits;
            };
            const std::array<Demo, 1> keys{{{demo, kDemoCredits}}};
            ok = ok && !demo.empty();
            seed(
                "INSERT INTO query_key (key_digest, credits, label) VALUES (?1, ?2, ?3)",
                [](sqlite3_stmt* stmt, const Demo& row) {
                    BindText(stmt, 1, row.digest);
                    sqlite3_bind_int64(stmt, 2, row.credits);
                    BindText(stmt, 3, kDemoLabel);
                },
                keys);
        }
        ok = ok && Exec("PRAGMA user_version = 2");
        if (!ok) return rollback("cannot create the database: " + LastError());
    }
    if (!Exec("COMMIT")) return rollback("cannot create the database: " + LastError());
    return true;
}

}  // namespace kovra::server
