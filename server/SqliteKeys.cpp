// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of a SQLite store: adding, changing and removing them, by the
// key itself or by its id, and the inventory and ledger an operator reads.
#include <sqlite3.h>

#include "SqliteStatement.h"
#include "SqliteStore.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace sqlite;

namespace {

// One key as the inventory shows it.
constexpr const char* kKeyInfoSql = KOVRA_KEY_INFO(KOVRA_TODAY, "date('now', '-29 days')");

// Binds the terms as ?2 to ?6 of kTermsSql.
constexpr const char* kTermsSql =
    "UPDATE query_key SET label = coalesce(?2, label),"
    " expires = CASE WHEN ?4 THEN NULL ELSE coalesce(?3, expires) END,"
    " daily_limit = CASE WHEN ?6 THEN NULL ELSE coalesce(?5, daily_limit) END";

void BindTerms(sqlite3_stmt* stmt, const KeyTerms& terms) {
    if (terms.label) BindText(stmt, 2, *terms.label);
    if (terms.expires) BindText(stmt, 3, *terms.expires);
    sqlite3_bind_int(stmt, 4, terms.clearExpires ? 1 : 0);
    if (terms.dailyLimit) sqlite3_bind_int64(stmt, 5, *terms.dailyLimit);
    sqlite3_bind_int(stmt, 6, terms.clearDailyLimit ? 1 : 0);
}

KeyInfo ReadKeyInfo(sqlite3_stmt* stmt) {
    KeyInfo info;
    info.id = sqlite3_column_int64(stmt, 0);
    info.label = ColumnText(stmt, 1);
    info.credits = sqlite3_column_int64(stmt, 2);
    info.spentToday = sqlite3_column_int64(stmt, 3);
    info.spent30Days = sqlite3_column_int64(stmt, 4);
    info.created = ColumnText(stmt, 5);
    info.lastUsed = ColumnText(stmt, 6);
    info.expires = ColumnText(stmt, 7);
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL)
        info.dailyLimit = sqlite3_column_int64(stmt, 8);
    return info;
}

}  // namespace

std::optional<KeyInfo> SqliteStore::AddKey(std::string_view key, std::int64_t credits,
                                           const KeyTerms& terms) {
    m_failure.clear();
    const std::string digest = KeyDigest(key);
    const std::string legacy = LegacyKeyDigest(key);
    if (digest.empty() || legacy.empty()) return std::nullopt;
    // A key stored as a plain digest is replaced by its new form, with the
    // credits added, in the same statement; otherwise the key is created or
    // topped up. Inside one transaction, so that no other process stores the
    // new form in between.
    if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
    if (!Trustworthy(true)) {
        const std::string why = LastError();  // before the rollback replaces it
        Exec("ROLLBACK");
        m_failure = why;
        return std::nullopt;
    }
    std::optional<std::int64_t> added;
    for (const char* sql : {"UPDATE query_key SET key_digest = ?1, credits = credits + ?3 "
                            "WHERE key_digest = ?2 RETURNING credits",
                            "INSERT INTO query_key (key_digest, credits) VALUES (?1, ?3) "
                            "ON CONFLICT (key_digest) DO UPDATE SET credits = credits + "
                            "excluded.credits RETURNING credits"}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) break;
        BindText(stmt, 1, digest);
        BindText(stmt, 2, legacy);
        sqlite3_bind_int64(stmt, 3, credits);
        int rc = sqlite3_step(stmt);
        std::int64_t now = 0;
        if (rc == SQLITE_ROW) {
            now = sqlite3_column_int64(stmt, 0);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) added = now;
        }
        sqlite3_finalize(stmt);
        if (added || rc != SQLITE_DONE) break;
    }
    std::optional<KeyInfo> result;
    if (added) {
        const std::string terms_sql = std::string(kTermsSql) + " WHERE key_digest = ?1";
        sqlite3_stmt* stmt = nullptr;
        bool done = false;
        if (sqlite3_prepare_v2(m_db, terms_sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            BindText(stmt, 1, digest);
            BindTerms(stmt, terms);
            done = sqlite3_step(stmt) == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
        const std::string info_sql = std::string(kKeyInfoSql) + " WHERE k.key_digest = ?1";
        if (done && sqlite3_prepare_v2(m_db, info_sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            BindText(stmt, 1, digest);
            if (sqlite3_step(stmt) == SQLITE_ROW) result = ReadKeyInfo(stmt);
            sqlite3_finalize(stmt);
        }
    }
    if (!result || !Exec("COMMIT")) {
        m_failure = LastError();  // before the rollback replaces it
        Exec("ROLLBACK");
        return std::nullopt;
    }
    return result;
}

std::optional<bool> SqliteStore::ChangeKeyById(const char* sql, std::int64_t id,
                                               const KeyTerms* terms) {
    m_failure.clear();
    if (!Trustworthy(true)) return std::nullopt;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    sqlite3_bind_int64(stmt, 1, id);
    if (terms) BindTerms(stmt, *terms);
    const bool done = StepPatiently(stmt) == SQLITE_DONE;
    const bool changed = done && sqlite3_changes(m_db) > 0;
    sqlite3_finalize(stmt);
    if (!done) return std::nullopt;
    return changed;
}

std::optional<bool> SqliteStore::SetKeyTerms(std::int64_t id, const KeyTerms& terms) {
    const std::string sql = std::string(kTermsSql) + " WHERE id = ?1";
    return ChangeKeyById(sql.c_str(), id, &terms);
}

std::optional<bool> SqliteStore::RemoveKey(KeyRef key) {
    if (const auto* id = std::get_if<KeyId>(&key)) {
        return ChangeKeyById("DELETE FROM query_key WHERE id = ?1", id->value, nullptr);
    }
    m_failure.clear();
    if (!Trustworthy(true)) return std::nullopt;
    const std::string digest = KeyDigest(std::get<std::string_view>(key));
    const std::string legacy = LegacyKeyDigest(std::get<std::string_view>(key));
    if (digest.empty() || legacy.empty()) return std::nullopt;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM query_key WHERE key_digest IN (?1, ?2)", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    BindText(stmt, 1, digest);
    BindText(stmt, 2, legacy);
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    const bool removed = done && sqlite3_changes(m_db) > 0;
    sqlite3_finalize(stmt);
    if (!done) return std::nullopt;
    return removed;
}

std::optional<std::vector<KeyInfo>> SqliteStore::ListKeys() {
    const std::string sql = std::string(kKeyInfoSql) + " ORDER BY k.id";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::vector<KeyInfo> keys;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) keys.push_back(ReadKeyInfo(stmt));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
    return keys;
}

std::optional<std::vector<LedgerEntry>> SqliteStore::KeyHistory(std::int64_t id) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, KOVRA_KEY_HISTORY("?1"), -1, &stmt, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    sqlite3_bind_int64(stmt, 1, id);
    std::vector<LedgerEntry> entries;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        entries.push_back({ColumnText(stmt, 0), ColumnText(stmt, 1), ColumnText(stmt, 2),
                           sqlite3_column_int64(stmt, 3)});
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
    return entries;
}

std::optional<std::int64_t> SqliteStore::Credits(std::string_view key) {
    m_failure.clear();
    const std::string digest = KeyDigest(key);
    const std::string legacy = LegacyKeyDigest(key);
    if (digest.empty() || legacy.empty()) return std::nullopt;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT credits FROM query_key WHERE key_digest IN (?1, ?2)", -1,
                           &stmt, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    BindText(stmt, 1, digest);
    BindText(stmt, 2, legacy);
    std::optional<std::int64_t> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) result = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return result;
}

}  // namespace kovra::server
