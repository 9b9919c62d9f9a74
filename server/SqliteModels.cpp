// SPDX-License-Identifier: GPL-3.0-or-later
// The model tables of a SQLite store as an operator imports and exports
// them.
#include <sqlite3.h>

#include "SqliteStatement.h"
#include "SqliteStore.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace sqlite;

// Imports a file of code/model pairs into the chosen model table, and exports them back sorted by
// code. The import upserts every row inside one BEGIN IMMEDIATE transaction. It counts the table
// before and after, under that lock, to split the rows into added and replaced. Any failure rolls
// back and leaves its reason in m_failure.
std::optional<ImportCounts> SqliteStore::ImportModels(ModelTable table,
                                                      const std::vector<ModelRow>& rows) {
    m_failure.clear();
    if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
    // Counted under the write lock, before and after: the file's codes are
    // all different, so what the table gained was added and the rest replaced.
    const std::string counting = std::string("SELECT count(*) FROM ") + TableOf(table);
    // Yields nothing when preparing or stepping the count fails, and that makes the whole import
    // roll back.
    auto count = [&]() -> std::optional<std::int64_t> {
        sqlite3_stmt* stmt = nullptr;
        std::optional<std::int64_t> n;
        if (sqlite3_prepare_v2(m_db, counting.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            n = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        return n;
    };
    const std::string sql = std::string("INSERT INTO ") + TableOf(table) + " (" +
                            CodeColumnOf(table) + ", model) VALUES (?1, ?2) ON CONFLICT (" +
                            CodeColumnOf(table) + ") DO UPDATE SET model = excluded.model";
    sqlite3_stmt* stmt = nullptr;
    // Trustworthy(true) checks the file and its recorded secret right away. If that check fails,
    // before stays empty, nothing is prepared and the import rolls back.
    const auto before = Trustworthy(true) ? count() : std::nullopt;
    bool ok = before && sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        BindText(stmt, 1, rows[i].code);
        BindText(stmt, 2, rows[i].model);
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    const auto after = ok ? count() : std::nullopt;
    if (!after || !Exec("COMMIT")) {
        // Keeps the reason Trustworthy already set instead of overwriting it with SQLite's last
        // error.
        if (m_failure.empty()) m_failure = LastError();
        Exec("ROLLBACK");
        return std::nullopt;
    }
    ImportCounts counts;
    // Example: 100 rows before, 3 imported, one of them a new code, gives after 101, added 1,
    // replaced 2, rows 101.
    counts.added = *after - *before;
    counts.replaced = static_cast<std::int64_t>(rows.size()) - counts.added;
    counts.rows = *after;
    return counts;
}

std::optional<std::vector<ModelRow>> SqliteStore::ExportModels(ModelTable table) {
    const std::string sql = std::string("SELECT ") + CodeColumnOf(table) + ", model FROM " +
                            TableOf(table) + " ORDER BY " + CodeColumnOf(table);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::vector<ModelRow> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rows.push_back({ColumnText(stmt, 0), ColumnText(stmt, 1)});
    }
    sqlite3_finalize(stmt);
    // A step that ends in an error rather than SQLITE_DONE discards the rows read so far, so no
    // partial export is returned.
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

}  // namespace kovra::server
