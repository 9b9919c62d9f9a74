// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteNumber.h"

#include <sqlite3.h>

namespace kovra::test {

// The database is opened read-only, so the check cannot change it. The value stays -1 if the open,
// prepare or step fails or gives no row. Finalize and close run on every path, because close is
// also needed after a failed open.
std::int64_t SqliteNumber(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    std::int64_t number = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            number = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return number;
}

}  // namespace kovra::test
