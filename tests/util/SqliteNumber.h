// SPDX-License-Identifier: GPL-3.0-or-later
// One number read from a SQLite database by an outside connection, as an
// operator's sqlite3 shell would read it (credits left, entries kept).
#pragma once

#include <cstdint>
#include <string>

namespace kovra::test {

// The first column of the first row of sql, read only; -1 when the file
// cannot be read or the query gives no row.
std::int64_t SqliteNumber(const std::string& file, const char* sql);

}  // namespace kovra::test
