// SPDX-License-Identifier: GPL-3.0-or-later
// The paid lookup's spend in a SQLite file: one credit taken in one
// statement, patient with a file other processes write too.
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "SqliteCheckpointer.h"
#include "SqliteStatement.h"
#include "SqliteStore.h"

namespace kovra::server {

using namespace sqlite;

namespace {

// The paid lookup: all of its SQL is here. One statement takes the credit,
// unless the key is past its end date or has spent its daily limit, and
// counts it in the key's own row, which holds its open day in the ledger
// (spent_day, spent_today, last_used): the spend writes no other row, so it
// costs what it cost before the ledger. When a key's day changes, the
// trigger key_ledger_day_closed moves the day before into key_ledger_closed,
// in the same statement.
#define KOVRA_SPEND_SET                                                       \
    "credits = credits - 1, spent_today = CASE WHEN spent_day = " KOVRA_TODAY \
    " THEN spent_today + 1 ELSE 1 END, spent_day = " KOVRA_TODAY ", last_used = " KOVRA_NOW
#define KOVRA_SPEND_LIMITS                                             \
    " AND credits > 0 AND (expires IS NULL OR expires >= " KOVRA_TODAY \
    ") AND (daily_limit IS NULL OR spent_day IS NOT " KOVRA_TODAY " OR spent_today < daily_limit)"
constexpr const char* kSpendSql = "UPDATE query_key SET " KOVRA_SPEND_SET
                                  " WHERE key_digest = ?1" KOVRA_SPEND_LIMITS " RETURNING credits";
// A key still stored as a plain digest is stored with the secret in the same statement.
constexpr const char* kSpendLegacySql =
    "UPDATE query_key SET key_digest = ?1, " KOVRA_SPEND_SET
    " WHERE key_digest = ?2" KOVRA_SPEND_LIMITS " RETURNING credits";
// Why a spend took nothing: credits, whether the key is still a plain
// digest, whether it is past its end date, its daily limit and what it
// spent today.
constexpr const char* kSpendRefusalSql =
    "SELECT credits, key_digest = ?2, coalesce(expires < " KOVRA_TODAY
    ", 0), daily_limit, CASE WHEN spent_day = " KOVRA_TODAY
    " THEN spent_today ELSE 0 END FROM query_key WHERE key_digest IN (?1, ?2)";

}  // namespace

// Runs a statement that changes at most one row and returns it, to its end.
// The database may stay busy beyond the busy time-out (another process holds
// the write lock; a snapshot went stale): the statement has then changed
// nothing, and runs again, within the spend's patience. Returns SQLITE_ROW with the
// row's first column readable, SQLITE_DONE for no row, or the error.
int SqliteStore::StepPatiently(sqlite3_stmt* stmt) {
    const auto deadline = std::chrono::steady_clock::now() + m_spendPatience;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            // The rest of the statement commits; the row stays readable only
            // until then, so the caller reads the value it needs first.
            return rc;
        }
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
        sqlite3_reset(stmt);
        if (std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

SpendResult SqliteStore::SpendCredit(std::string_view key) {
    SpendResult result;
    m_failure.clear();
    const std::string digest = KeyDigest(key);
    const std::string legacy = LegacyKeyDigest(key);
    if (digest.empty() || legacy.empty()) return result;
    std::lock_guard lock(Writers());
    // Under the writers' lock: once the checkpointer finds the file
    // replaced, no spend of this process writes to its log.
    if (!Trustworthy(false)) return result;
    // Runs one of the spending statements; nothing when it matched no row.
    auto spend = [&](sqlite3_stmt* stmt) -> std::optional<SpendResult> {
        SpendResult spent;
        if (!stmt) return spent;
        StatementUse use(stmt);
        BindText(stmt, 1, digest);
        if (sqlite3_bind_parameter_count(stmt) > 1) BindText(stmt, 2, legacy);
        const auto deadline = std::chrono::steady_clock::now() + m_spendPatience;
        for (;;) {
            int rc = StepPatiently(stmt);
            if (rc == SQLITE_DONE) return std::nullopt;
            if (rc != SQLITE_ROW) return spent;
            const std::int64_t left = sqlite3_column_int64(stmt, 0);
            rc = sqlite3_step(stmt);  // runs the statement to its end, which commits
            if (rc == SQLITE_DONE) {
                spent.status = SpendStatus::Spent;
                spent.creditsLeft = left;
                return spent;
            }
            // Not committed: nothing was spent. Busy once more is worth
            // another try; anything else is the database's fault.
            sqlite3_reset(stmt);
            if (((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() >= deadline) {
                return spent;
            }
        }
    };
    // Another server may replace a plain digest between the statements below;
    // a key found with credits afterwards is then spent in its new form.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto spent = spend(Prepare(m_spend, kSpendSql))) return *spent;
        if (auto spent = spend(Prepare(m_spendLegacy, kSpendLegacySql))) return *spent;
        sqlite3_stmt* stmt = Prepare(m_keyCredits, kSpendRefusalSql);
        if (!stmt) return result;
        bool legacyRow = false;
        std::int64_t credits = 0;
        bool expired = false;
        std::optional<std::int64_t> dailyLimit;
        std::int64_t spentToday = 0;
        {
            StatementUse use(stmt);
            BindText(stmt, 1, digest);
            BindText(stmt, 2, legacy);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                // Unknown to this secret: make sure it is still the file's.
                if (Trustworthy(true)) result.status = SpendStatus::UnknownKey;
                return result;
            }
            if (rc != SQLITE_ROW) return result;
            credits = sqlite3_column_int64(stmt, 0);
            legacyRow = sqlite3_column_int(stmt, 1) != 0;
            expired = sqlite3_column_int(stmt, 2) != 0;
            if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) {
                dailyLimit = sqlite3_column_int64(stmt, 3);
            }
            spentToday = sqlite3_column_int64(stmt, 4);
        }
        if (expired) {
            result.status = SpendStatus::Expired;
            return result;
        }
        if (credits > 0 && dailyLimit && spentToday >= *dailyLimit) {
            result.status = SpendStatus::DailyLimit;
            result.dailyLimit = *dailyLimit;
            return result;
        }
        if (credits > 0) continue;  // topped up or replaced meanwhile
        if (legacyRow) {
            // An exhausted key is replaced too; should that fail, it is only
            // tried again on its next use.
            sqlite3_stmt* replace = nullptr;
            if (sqlite3_prepare_v2(m_db,
                                   "UPDATE query_key SET key_digest = ?1 WHERE key_digest = ?2", -1,
                                   &replace, nullptr) == SQLITE_OK) {
                BindText(replace, 1, digest);
                BindText(replace, 2, legacy);
                StepPatiently(replace);
            }
            sqlite3_finalize(replace);
        }
        result.status = SpendStatus::Exhausted;
        return result;
    }
    return result;
}

}  // namespace kovra::server
