// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a SQLite store (refusing a file it may not write), its model and
// device lookups and its health; the other subjects are in the Sqlite*.cpp
// files named for them.
#include "SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SqliteCheckpointer.h"
#include "SqliteFileIdentity.h"
#include "SqliteForeignFile.h"
#include "SqliteStatement.h"

namespace kovra::server {

using namespace sqlite;

namespace {

constexpr int kBusyTimeoutMs = 5000;
// A spend that finds the database busy beyond the busy time-out tries again
// until this much time has passed (the client waits up to 30 s).
constexpr std::chrono::milliseconds kSpendPatience = std::chrono::seconds(10);

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Waits for a lock held by another process in short steps: SQLite's own
// handler sleeps up to 100 ms at a time, long after the lock came free.
int WaitBriefly(void* timeoutMs, int count) {
    constexpr int kStepMicros = 500;
    const int limit = timeoutMs ? *static_cast<const int*>(timeoutMs) : kBusyTimeoutMs;
    if (count >= limit * (1000 / kStepMicros)) return 0;
    ::usleep(kStepMicros);
    return 1;
}

}  // namespace

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path, std::string* error,
                                               DemoKey demoKey) {
    return Open(path, KeySecret::PathFor(path), error, demoKey);
}

std::unique_ptr<SqliteStore> SqliteStore::Open(const std::string& path,
                                               const std::string& secretPath, std::string* error,
                                               DemoKey demoKey) {
    // Every paid lookup writes to the file and to its write-ahead log beside
    // it. SQLite would open a file it may not write read-only, and then fail
    // each spend; say so now instead.
    const std::string folder = Folder(path);
    const int access =
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (access == EACCES || access == EROFS || access == EPERM) {
        if (error) {
            *error = "its folder " + folder + " is not writable (" + std::strerror(access) +
                     "), so the write-ahead log " + path + "-wal cannot be created there";
        }
        return nullptr;
    }

    // Only SQLite may open the file: closing any other descriptor of it would
    // drop every POSIX lock this process holds on it, those of the open
    // connections included, and other processes could then checkpoint and
    // delete the write-ahead log under them.
    struct stat before {};
    const bool isNew = ::stat(path.c_str(), &before) != 0 && errno == ENOENT;

    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    if (sqlite3_db_readonly(db, "main") == 1) {
        if (error)
            *error = "the file is read-only for this user, and each paid lookup writes to it";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_handler(db, WaitBriefly, nullptr);
    // Another program's database is left as it was: no tables, no journal
    // mode, no secret beside it.
    {
        std::string why;
        const auto contents = ReadContents(db, &why);
        if (contents) why = ForeignReason(db, *contents);
        if (!why.empty()) {
            if (error) *error = why + "; nothing was changed";
            sqlite3_close(db);
            return nullptr;
        }
    }
    // The file holds key digests and credits: for its owner only. SQLite has
    // just created it empty; its -wal and -shm take the same mode.
    if (isNew) ::chmod(path.c_str(), 0600);
    std::unique_ptr<SqliteStore> result(new SqliteStore(db, path, secretPath));
    sqlite3_busy_handler(db, WaitBriefly, &result->m_busyTimeoutMs);
    result->m_identity = OpenFileIdentity(db, path);
    if (!result->Initialise(demoKey, error)) return nullptr;
    result->StartCheckpointer();
    return result;
}

SqliteStore::SqliteStore(sqlite3* db, std::string path, std::string secretPath)
    : m_db(db),
      m_busyTimeoutMs(kBusyTimeoutMs),
      m_spendPatience(kSpendPatience),
      m_path(std::move(path)),
      m_secretPath(std::move(secretPath)) {}

void SqliteStore::SetBusyPatience(std::chrono::milliseconds patience) {
    m_spendPatience = std::max(patience, std::chrono::milliseconds(0));
    m_busyTimeoutMs =
        static_cast<int>(std::min<std::int64_t>(kBusyTimeoutMs, m_spendPatience.count()));
}

SqliteStore::~SqliteStore() {
    for (sqlite3_stmt* stmt :
         {m_tac, m_serial, m_device, m_spend, m_spendLegacy, m_keyCredits, m_record, m_health}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(m_db);
}

std::string SqliteStore::LastError() const {
    return m_failure.empty() ? sqlite3_errmsg(m_db) : m_failure;
}

bool SqliteStore::Exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void SqliteStore::StartCheckpointer() {
    m_checkpointer = Checkpointer::For(m_path);
    // Without a checkpointer (it could not open the file) SQLite's own
    // checkpoint stays on, slower but bounded.
    if (m_checkpointer) sqlite3_wal_autocheckpoint(m_db, 0);
}

sqlite3_stmt* SqliteStore::Prepare(sqlite3_stmt*& slot, const char* sql) {
    if (!slot &&
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        slot = nullptr;
    }
    return slot;
}

std::optional<std::string> SqliteStore::LookupText(sqlite3_stmt*& slot, const char* sql,
                                                   std::string_view value, bool* failed) {
    if (failed) *failed = true;
    sqlite3_stmt* stmt = Prepare(slot, sql);
    if (!stmt) return std::nullopt;
    StatementUse use(stmt);
    BindText(stmt, 1, value);
    const int rc = sqlite3_step(stmt);
    if (failed) *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (rc != SQLITE_ROW) return std::nullopt;
    return ColumnText(stmt, 0);
}

std::optional<std::string> SqliteStore::TacModel(std::string_view tac, bool* failed) {
    return LookupText(m_tac, "SELECT model FROM tac WHERE tac = ?1", tac, failed);
}

std::optional<std::string> SqliteStore::SerialModel(std::string_view code, bool* failed) {
    return LookupText(m_serial, "SELECT model FROM serial_model WHERE code = ?1", code, failed);
}

std::optional<DeviceRecord> SqliteStore::Device(std::string_view id, bool* failed) {
    if (failed) *failed = true;
    sqlite3_stmt* stmt = Prepare(m_device,
                                 "SELECT model, purchase_date, purchase_country, warranty, "
                                 "activation_lock FROM device WHERE id = ?1");
    if (!stmt) return std::nullopt;
    StatementUse use(stmt);
    BindText(stmt, 1, id);
    const int rc = sqlite3_step(stmt);
    if (failed) *failed = rc != SQLITE_ROW && rc != SQLITE_DONE;
    if (rc != SQLITE_ROW) return std::nullopt;
    DeviceRecord record;
    record.model = ColumnText(stmt, 0);
    record.purchaseDate = ColumnText(stmt, 1);
    record.purchaseCountry = ColumnText(stmt, 2);
    record.warranty = ColumnText(stmt, 3);
    record.activationLock = sqlite3_column_int(stmt, 4) != 0;
    return record;
}
bool SqliteStore::Healthy(std::string* why, std::string* fault) {
    auto fail = [&](std::string reason, const char* what) {
        if (why) *why = std::move(reason);
        if (fault) *fault = what;
        return false;
    };
    m_failure.clear();
    // A connection open on the file reads on from its cache after the
    // file's mode changed; paid lookups would then fail.
    if (::access(m_path.c_str(), R_OK | W_OK) != 0) {
        return fail(
            "the database file " + m_path + " cannot be read and written: " + std::strerror(errno),
            "the database file cannot be read and written");
    }
    if (!Trustworthy(true)) {
        return fail(LastError(), m_replaced ? "the database file was replaced or removed"
                                 : m_recordChanged
                                     ? "the database records another key secret than this server's"
                                     : "the database cannot be read");
    }
    sqlite3_stmt* stmt = Prepare(m_health, "SELECT count(*) FROM service_info");
    if (!stmt) return fail(LastError(), "the database cannot be read");
    StatementUse use(stmt);
    if (sqlite3_step(stmt) != SQLITE_ROW) return fail(LastError(), "the database cannot be read");
    return true;
}

}  // namespace kovra::server
