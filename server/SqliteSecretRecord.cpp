// SPDX-License-Identifier: GPL-3.0-or-later
// The key secret of a SQLite store: read from its file and recorded in the
// database, and whether the database and its file are still the ones the
// store opened with that secret.
#include <sqlite3.h>

#include <chrono>

#include "SqliteCheckpointer.h"
#include "SqliteFileIdentity.h"
#include "SqliteStatement.h"
#include "SqliteStore.h"

namespace kovra::server {

using namespace sqlite;

namespace {

// How often a serving connection looks again at what it cannot be told:
// whether its file was replaced (when no checkpointer does it), whether the
// database still records its secret.
constexpr auto kRecheckInterval = std::chrono::seconds(1);

}  // namespace

std::string SqliteStore::KeyDigest(std::string_view key) {
    if (!m_secret) {
        m_failure = kWithoutSecret;
        return {};
    }
    return m_secret->Digest(key);
}

// Reads the key secret, inside the transaction that holds the write lock, so
// that no other process stores keys with a secret of its own meanwhile, and
// records which secret the keys are stored with.
bool SqliteStore::LoadSecret(std::string* error) {
    if (m_secretPath.empty()) return true;  // opened for the inventory alone
    sqlite3_stmt* stmt = nullptr;
    int needed = -1;
    std::string stored;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT EXISTS (SELECT 1 FROM query_key "
                           "WHERE substr(key_digest, 1, 12) = 'hmac-sha256:'), "
                           "(SELECT value FROM service_info WHERE name = 'secret_check')",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        needed = sqlite3_column_int(stmt, 0);
        stored = ColumnText(stmt, 1);
    }
    sqlite3_finalize(stmt);
    if (needed < 0) {
        if (error) *error = "cannot read the keys: " + LastError();
        return false;
    }
    std::string check;
    // Once the file records a secret, that one stays, keys or not: a server
    // with another would make the keys of the servers running on the file
    // unknown to them, and one whose secret was lost would make up another.
    m_secret =
        LoadDatabaseSecret(m_secretPath, stored, needed != 0 || !stored.empty(), &check, error);
    if (!m_secret) return false;
    m_check = check;
    if (stored != check) {
        // Files of earlier versions hold no record: the secret found beside
        // them is taken to be theirs.
        if (sqlite3_prepare_v2(m_db,
                               "INSERT INTO service_info (name, value) VALUES ('secret_check', ?1) "
                               "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                               -1, &stmt, nullptr) != SQLITE_OK) {
            if (error) *error = "cannot record the key secret: " + LastError();
            return false;
        }
        BindText(stmt, 1, check);
        const bool done = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        if (!done) {
            if (error) *error = "cannot record the key secret: " + LastError();
            return false;
        }
    }
    return true;
}

bool SqliteStore::Trustworthy(bool recordNow) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_replaced) {
        if (m_checkpointer) {
            m_replaced = m_checkpointer->Replaced();
        } else if (now >= m_nextFileCheck) {
            m_nextFileCheck = now + kRecheckInterval;
            m_replaced = !StillThere(m_path, m_identity);
        }
    }
    if (m_replaced) {
        m_failure = "the database file " + m_path +
                    " was replaced or removed while the server ran, so paid lookups are refused "
                    "rather than spent in the old file; stop every server on it, put the right "
                    "file in place and start them again";
        return false;
    }
    // Without a secret no key is read or written: there is nothing to check.
    if (m_secret && (recordNow || now >= m_nextRecordCheck)) {
        sqlite3_stmt* stmt =
            Prepare(m_record, "SELECT value FROM service_info WHERE name = 'secret_check'");
        if (!stmt) return false;
        StatementUse use(stmt);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;  // asked again next time
        m_nextRecordCheck = now + kRecheckInterval;
        m_recordChanged = rc != SQLITE_ROW || ColumnText(stmt, 0) != m_check;
    }
    if (m_recordChanged) {
        m_failure = "the database no longer records the key secret " + m_secretPath +
                    " that this server uses (another server set it up again with another "
                    "secret?), so its keys would be taken for unknown ones: paid lookups are "
                    "refused until every server of the file runs with one secret";
        return false;
    }
    return true;
}

}  // namespace kovra::server
