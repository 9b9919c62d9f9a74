// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteForeignFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "SqliteStatement.h"

namespace kovra::server::sqlite {

namespace {

// Kovra's tables and the columns it reads, by schema version (the key
// column was renamed in version 2). Further tables and columns may exist.
struct TableColumns {
    const char* table;
    std::vector<const char*> columns;
};

std::vector<TableColumns> KovraTables(int version) {
    return {{"tac", {"tac", "model"}},
            {"serial_model", {"code", "model"}},
            {"device",
             {"id", "model", "purchase_date", "purchase_country", "warranty", "activation_lock"}},
            {"query_key", {version == 1 ? "key_sha256" : "key_digest", "credits"}}};
}

// What is wrong with Kovra's tables in a file of the schema version, or
// empty when they are all there.
std::string SchemaProblem(sqlite3* db, int version) {
    std::vector<TableColumns> tables = KovraTables(version);
    // Made by every server since version 2; older files gain it on first use.
    tables.push_back({"service_info", {"name", "value"}});
    for (const TableColumns& expected : tables) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &stmt, nullptr) !=
            SQLITE_OK) {
            return std::string("cannot read the schema: ") + sqlite3_errmsg(db);
        }
        BindText(stmt, 1, expected.table);
        std::vector<std::string> columns;
        while (sqlite3_step(stmt) == SQLITE_ROW) columns.push_back(ColumnText(stmt, 0));
        sqlite3_finalize(stmt);
        const bool optional = std::string_view(expected.table) == "service_info";
        if (columns.empty()) {
            if (optional) continue;
            return std::string("it has no table ") + expected.table;
        }
        for (const char* column : expected.columns) {
            if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                return std::string("its table ") + expected.table + " has no column " + column;
            }
        }
    }
    return {};
}

}  // namespace

std::optional<FileContents> ReadContents(sqlite3* db, std::string* error) {
    FileContents contents;
    bool ok = true;
    auto each = [&](const char* sql, auto&& row) {
        sqlite3_stmt* stmt = nullptr;
        if (!ok || sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            ok = false;
        } else {
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
            ok = rc == SQLITE_DONE;
        }
        sqlite3_finalize(stmt);
    };
    each("PRAGMA application_id",
         [&](sqlite3_stmt* stmt) { contents.applicationId = sqlite3_column_int64(stmt, 0); });
    each("PRAGMA user_version",
         [&](sqlite3_stmt* stmt) { contents.userVersion = sqlite3_column_int(stmt, 0); });
    each(
        "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY name",
        [&](sqlite3_stmt* stmt) {
            contents.hasSchema = true;
            if (ColumnText(stmt, 0) == "table") contents.tables.push_back(ColumnText(stmt, 1));
        });
    if (!ok) {
        if (error) *error = std::string("cannot read the database: ") + sqlite3_errmsg(db);
        return std::nullopt;
    }
    return contents;
}

std::string ForeignReason(sqlite3* db, const FileContents& contents) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08llX",
                  static_cast<unsigned long long>(contents.applicationId) & 0xFFFFFFFFull);
    if (contents.applicationId != 0 && contents.applicationId != kApplicationId) {
        return std::string("it is not a kovra-server database: its application_id ") + id +
               " says it belongs to another program";
    }
    if (contents.userVersion == 0) {
        if (!contents.hasSchema) return {};  // empty: made here
        std::string tables;
        for (std::size_t i = 0; i < contents.tables.size() && i < 5; ++i) {
            tables += (i ? ", " : "") + contents.tables[i];
        }
        if (contents.tables.size() > 5) tables += ", ...";
        return "it is not a kovra-server database: it holds a schema of its own" +
               (tables.empty() ? std::string() : " (tables " + tables + ")") +
               " and no kovra-server schema version";
    }
    if (contents.userVersion > kSchemaVersion) {
        if (contents.applicationId == kApplicationId) {
            return "the database was made by a newer kovra-server";
        }
        return "it is not a kovra-server database: its user_version is " +
               std::to_string(contents.userVersion);
    }
    if (const std::string problem = SchemaProblem(db, contents.userVersion); !problem.empty()) {
        return "its user_version says kovra-server schema " + std::to_string(contents.userVersion) +
               ", but " + problem + ": it is another program's database, or a damaged one";
    }
    return {};
}

}  // namespace kovra::server::sqlite
