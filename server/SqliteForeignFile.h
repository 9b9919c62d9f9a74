// SPDX-License-Identifier: GPL-3.0-or-later
// Whose a SQLite file is: Kovra's marks in its header (application_id,
// user_version) and its tables, read before anything is written to it, so
// that another program's database is never taken for Kovra's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kovra::server::sqlite {

// 1: keys as plain SHA-256 digests in query_key.key_sha256. 2: the column is
// key_digest and holds keys with the secret ("hmac-sha256:..."), or plain
// digests not yet replaced. Servers of version 1 refuse a file of version 2,
// where they would find no key.
inline constexpr int kSchemaVersion = 2;
// Written into the header of every file this server makes (PRAGMA
// application_id), "KOVR": a file of another program is never taken for one.
inline constexpr std::int32_t kApplicationId = 0x4B4F5652;

// What a file holds, read before anything is written to it.
struct FileContents {
    std::int64_t applicationId = 0;
    int userVersion = 0;
    std::vector<std::string> tables;  // besides SQLite's own
    bool hasSchema = false;           // tables, views, indexes or triggers
};

// Null, with the reason in error, when the file cannot be read.
std::optional<FileContents> ReadContents(sqlite3* db, std::string* error);

// Why the file is not one this server may use, or empty when it is Kovra's
// or holds nothing yet. Nothing is written before this is known.
std::string ForeignReason(sqlite3* db, const FileContents& contents);

}  // namespace kovra::server::sqlite
