// SPDX-License-Identifier: GPL-3.0-or-later
// What every part of the SQLite store uses on a statement: binding and
// reading text, resetting a cached statement, and SQLite's clock in SQL.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

// UTC, as SQLite's own clock gives it: every server of a file counts the
// same day.
#define KOVRA_NOW "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
#define KOVRA_TODAY "date('now')"

namespace kovra::server::sqlite {

// Binds text without copying; the view outlives the statement's step.
inline void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

inline std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

// Resets a cached statement whatever way the caller leaves.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StatementUse() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

}  // namespace kovra::server::sqlite
