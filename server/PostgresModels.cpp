// SPDX-License-Identifier: GPL-3.0-or-later
// The model tables of the PostgreSQL store as an operator imports (by
// COPY) and exports them.
#include <libpq-fe.h>

#include "PostgresStore.h"
#include "PostgresText.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace postgres;

namespace {

// COPY's text format: backslash, tab and line ends escaped.
void AppendCopyField(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

std::optional<ImportCounts> PostgresStore::ImportModels(ModelTable table,
                                                        const std::vector<ModelRow>& rows) {
    // All rows in one COPY into a table of the transaction, then one
    // statement into the model table: seconds for a whole public TAC list,
    // where a statement per row would take minutes over a network.
    auto rollback = [this]() -> std::optional<ImportCounts> {
        const std::string why = m_failure;
        if (m_conn) QueryNullable("ROLLBACK", {});
        m_failure = why;
        return std::nullopt;
    };
    if (!QueryNullable("BEGIN", {}) ||
        !QueryNullable("CREATE TEMPORARY TABLE kovra_import (code TEXT, model TEXT) "
                       "ON COMMIT DROP",
                       {})) {
        return rollback();
    }
    if (!PQsendQuery(m_conn, "COPY kovra_import (code, model) FROM STDIN")) {
        Fail(PQerrorMessage(m_conn));
        return rollback();
    }
    Result copying(PQgetResult(m_conn));
    if (!copying || PQresultStatus(copying.get()) != PGRES_COPY_IN) {
        Fail(copying ? PQresultErrorMessage(copying.get()) : PQerrorMessage(m_conn));
        while (PGresult* rest = PQgetResult(m_conn)) PQclear(rest);
        return rollback();
    }
    std::string chunk;
    bool sent = true;
    for (std::size_t i = 0; sent && i < rows.size(); ++i) {
        AppendCopyField(chunk, rows[i].code);
        chunk += '\t';
        AppendCopyField(chunk, rows[i].model);
        chunk += '\n';
        if (chunk.size() >= 64 * 1024 || i + 1 == rows.size()) {
            sent = PQputCopyData(m_conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
            chunk.clear();
        }
    }
    if (PQputCopyEnd(m_conn, sent ? nullptr : "cancelled") != 1 || !Await() || !sent) {
        if (m_failure.empty()) Fail(PQerrorMessage(m_conn));
        return rollback();
    }
    // A row the statement inserted has no xmax; one it updated has its own.
    const std::string merge =
        std::string("WITH merged AS (INSERT INTO ") + TableOf(table) + " (" + CodeColumnOf(table) +
        ", model) SELECT code, model FROM kovra_import ON CONFLICT (" + CodeColumnOf(table) +
        ") DO UPDATE SET model = excluded.model RETURNING (xmax = 0) AS added) "
        "SELECT count(*) FILTER (WHERE added), count(*) FILTER (WHERE NOT added) FROM merged";
    const Result merged = QueryNullable(merge, {});
    const Result count =
        merged ? QueryNullable(std::string("SELECT count(*) FROM ") + TableOf(table), {}) : nullptr;
    if (!count || PQntuples(count.get()) != 1 || PQntuples(merged.get()) != 1) return rollback();
    const auto added = Number(PQgetvalue(merged.get(), 0, 0));
    const auto replaced = Number(PQgetvalue(merged.get(), 0, 1));
    const auto rowsNow = Number(PQgetvalue(count.get(), 0, 0));
    if (!added || !replaced || !rowsNow) {
        Fail("cannot count the rows imported");
        return rollback();
    }
    if (!QueryNullable("COMMIT", {})) return rollback();
    return ImportCounts{*added, *replaced, *rowsNow};
}

std::optional<std::vector<ModelRow>> PostgresStore::ExportModels(ModelTable table) {
    const Result rows =
        QueryNullable(std::string("SELECT ") + CodeColumnOf(table) + ", model FROM " +
                          TableOf(table) + " ORDER BY " + CodeColumnOf(table) + " COLLATE \"C\"",
                      {});
    if (!rows) return std::nullopt;
    std::vector<ModelRow> out;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        out.push_back({PQgetvalue(rows.get(), i, 0), PQgetvalue(rows.get(), i, 1)});
    }
    return out;
}

}  // namespace kovra::server
