// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "SeedData.h"

namespace kovra::server {

namespace {

// 1: keys as plain SHA-256 digests in query_key.key_sha256. 2: the column is
// key_digest and holds keys with the secret ("hmac-sha256:..."), or plain
// digests not yet replaced. Servers of version 1 refuse a file of version 2,
// where they would find no key.
constexpr int kSchemaVersion = 2;
// Written into the header of every file this server makes (PRAGMA
// application_id), "KOVR": a file of another program is never taken for one.
constexpr std::int32_t kApplicationId = 0x4B4F5652;
// How often a serving connection looks again at what it cannot be told:
// whether its file was replaced (when no checkpointer does it), whether the
// database still records its secret.
constexpr auto kRecheckInterval = std::chrono::seconds(1);
constexpr int kBusyTimeoutMs = 5000;
// A spend that finds the database busy beyond the busy time-out tries again
// until this much time has passed (the client waits up to 30 s).
constexpr auto kSpendPatience = std::chrono::seconds(10);
// The write-ahead log is checkpointed this often, without holding up writers.
constexpr auto kCheckpointInterval = std::chrono::milliseconds(100);
// Under steady load a passive checkpoint never finds the log fully copied
// with no writer about, which the log needs to start over from its
// beginning. Past this many frames of one page (32 MiB) the checkpointer
// holds off this process's writers for one short checkpoint that lets it
// start over: two syncs, about once per 8,000 paid lookups.
constexpr int kLogFramesBeforeRestart = 8192;
// How long that checkpoint waits for readers of other processes; when they
// keep it from finishing, it is tried again later, less and less often.
constexpr int kRestartWaitMs = 100;
constexpr auto kRestartBackoffFirst = std::chrono::seconds(2);
constexpr auto kRestartBackoffLast = std::chrono::seconds(30);
// What a log that was emptied is cut back to.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";
// How often the log of a file replaced under the server is tried to be
// emptied while readers of other processes keep it from being.
constexpr int kEmptyingTries = 50;

// UTC, as SQLite's own clock gives it: every server of a file counts the
// same day.
#define KOVRA_NOW "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"
#define KOVRA_TODAY "date('now')"

// The paid lookup: all of its SQL is here. One statement takes the credit,
// unless the key is past its end date or has spent its daily limit, and
// counts it in the key's own row, which holds its open day in the ledger
// (spent_day, spent_today, last_used): the spend writes no other row, so it
// costs what it cost before the ledger. When a key's day changes, the
// trigger key_ledger_day_closed moves the day before into key_ledger_closed,
// in the same statement.
#define KOVRA_SPEND_SET                                                       \
    "credits = credits - 1, spent_today = CASE WHEN spent_day = " KOVRA_TODAY \
    " THEN spent_today + 1 ELSE 1 END, spent_day = " KOVRA_TODAY ", last_used = " KOVRA_NOW
#define KOVRA_SPEND_LIMITS                                             \
    " AND credits > 0 AND (expires IS NULL OR expires >= " KOVRA_TODAY \
    ") AND (daily_limit IS NULL OR spent_day IS NOT " KOVRA_TODAY " OR spent_today < daily_limit)"
constexpr const char* kSpendSql = "UPDATE query_key SET " KOVRA_SPEND_SET
                                  " WHERE key_digest = ?1" KOVRA_SPEND_LIMITS " RETURNING credits";
// A key still stored as a plain digest is stored with the secret in the same statement.
constexpr const char* kSpendLegacySql =
    "UPDATE query_key SET key_digest = ?1, " KOVRA_SPEND_SET
    " WHERE key_digest = ?2" KOVRA_SPEND_LIMITS " RETURNING credits";
// Why a spend took nothing: credits, whether the key is still a plain
// digest, whether it is past its end date, its daily limit and what it
// spent today.
constexpr const char* kSpendRefusalSql =
    "SELECT credits, key_digest = ?2, coalesce(expires < " KOVRA_TODAY
    ", 0), daily_limit, CASE WHEN spent_day = " KOVRA_TODAY
    " THEN spent_today ELSE 0 END FROM query_key WHERE key_digest IN (?1, ?2)";

// The inventory and the ledger, added to files of earlier versions in place
// (their servers read none of it and keep working on the file): key ids,
// labels, end dates and daily limits, and a ledger that triggers keep, so
// that every change of credits is in it, whoever makes it. The ledger
// (the view key_ledger) is the closed rows and each key's open day. The
// credits a key held before are its "carried" line.
constexpr const char* kLedgerSchema =
    "ALTER TABLE query_key ADD COLUMN id INTEGER;"
    "ALTER TABLE query_key ADD COLUMN label TEXT;"
    "ALTER TABLE query_key ADD COLUMN created_at TEXT;"
    "ALTER TABLE query_key ADD COLUMN expires TEXT;"
    "ALTER TABLE query_key ADD COLUMN daily_limit INTEGER;"
    "ALTER TABLE query_key ADD COLUMN spent_day TEXT;"
    "ALTER TABLE query_key ADD COLUMN spent_today INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE query_key ADD COLUMN last_used TEXT;"
    "UPDATE query_key SET id = rowid;"
    "CREATE UNIQUE INDEX query_key_id ON query_key (id);"
    "CREATE TABLE key_ledger_closed ("
    " key_id INTEGER NOT NULL, kind TEXT NOT NULL, day TEXT NOT NULL, at TEXT NOT NULL,"
    " credits INTEGER NOT NULL);"
    "CREATE INDEX key_ledger_closed_key ON key_ledger_closed (key_id);"
    "CREATE UNIQUE INDEX key_ledger_closed_spent_day ON key_ledger_closed (key_id, day)"
    " WHERE kind = 'spent';"
    "CREATE VIEW key_ledger (key_id, kind, day, at, credits) AS"
    " SELECT key_id, kind, day, at, credits FROM key_ledger_closed UNION ALL"
    " SELECT id, 'spent', spent_day, last_used, -spent_today FROM query_key"
    " WHERE spent_today > 0;"
    "INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT id, 'carried', " KOVRA_TODAY ", " KOVRA_NOW
    ", credits FROM query_key;"
    // Ids are never given twice, also after the newest key was removed.
    "CREATE TRIGGER key_ledger_added AFTER INSERT ON query_key BEGIN"
    " UPDATE query_key SET id = 1 + max(coalesce((SELECT max(id) FROM query_key), 0),"
    " coalesce((SELECT max(key_id) FROM key_ledger_closed), 0))"
    " WHERE rowid = new.rowid AND id IS NULL;"
    " UPDATE query_key SET created_at = " KOVRA_NOW
    " WHERE rowid = new.rowid AND created_at IS NULL;"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT id, 'added', " KOVRA_TODAY ", " KOVRA_NOW
    ", credits FROM query_key WHERE rowid = new.rowid;"
    " END;"
    "CREATE TRIGGER key_ledger_topped_up AFTER UPDATE OF credits ON query_key"
    " WHEN new.credits > old.credits BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (new.id, 'added', " KOVRA_TODAY ", " KOVRA_NOW
    ", new.credits - old.credits);"
    " END;"
    "CREATE TRIGGER key_ledger_day_closed AFTER UPDATE OF spent_day ON query_key"
    " WHEN old.spent_day IS NOT new.spent_day AND old.spent_today > 0 BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (old.id, 'spent', old.spent_day, old.last_used, -old.spent_today)"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = max(at, excluded.at);"
    " END;"
    // Credits taken without counting them in the row: a server of the
    // previous version, or the sqlite3 shell.
    "CREATE TRIGGER key_ledger_spent_elsewhere AFTER UPDATE OF credits ON query_key"
    " WHEN new.credits < old.credits AND new.spent_today IS old.spent_today"
    " AND new.spent_day IS old.spent_day BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (new.id, 'spent', " KOVRA_TODAY ", " KOVRA_NOW
    ", new.credits - old.credits)"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = excluded.at;"
    " END;"
    "CREATE TRIGGER key_ledger_removed AFTER DELETE ON query_key BEGIN"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT old.id, 'spent', old.spent_day, old.last_used, -old.spent_today"
    " WHERE old.spent_today > 0"
    " ON CONFLICT (key_id, day) WHERE kind = 'spent'"
    " DO UPDATE SET credits = credits + excluded.credits, at = max(at, excluded.at);"
    " INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " VALUES (old.id, 'removed', " KOVRA_TODAY ", " KOVRA_NOW
    ", -old.credits);"
    " END;";

// One key as the inventory shows it.
constexpr const char* kKeyInfoSql =
    "SELECT k.id, coalesce(k.label, ''), k.credits,"
    " coalesce((SELECT -sum(credits) FROM key_ledger WHERE key_id = k.id AND kind = 'spent'"
    " AND day = " KOVRA_TODAY
    "), 0),"
    " coalesce((SELECT -sum(credits) FROM key_ledger WHERE key_id = k.id AND kind = 'spent'"
    " AND day >= date('now', '-29 days')), 0),"
    " coalesce(k.created_at, ''),"
    " coalesce((SELECT max(at) FROM key_ledger WHERE key_id = k.id AND kind = 'spent'), ''),"
    " coalesce(k.expires, ''), k.daily_limit FROM query_key k";

// Binds text without copying; the view outlives the statement's step.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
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

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that names another file now than it did was replaced (mv).
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// The identity of the file a connection has open: the path's, once SQLite
// confirms that the path still names the file it opened (its inode).
std::optional<FileIdentity> OpenFileIdentity(sqlite3* db, const std::string& path) {
    const auto identity = IdentityOf(path);
    int moved = 1;
    if (!identity ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) {
        return std::nullopt;
    }
    return identity;
}

bool StillThere(const std::string& path, const std::optional<FileIdentity>& opened) {
    return opened && IdentityOf(path) == opened;
}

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

// What a file holds, read before anything is written to it.
struct FileContents {
    std::int64_t applicationId = 0;
    int userVersion = 0;
    std::vector<std::string> tables;  // besides SQLite's own
    bool hasSchema = false;           // tables, views, indexes or triggers
};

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

// Why the file is not one this server may use, or empty when it is Kovra's
// or holds nothing yet. Nothing is written before this is known.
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

// Writers of one process queue here rather than in SQLite's busy handler;
// the statements alone still guard against other processes.
std::mutex& Writers() {
    static auto* writers = new std::mutex;
    return *writers;
}

// Waits for a lock held by another process in short steps: SQLite's own
// handler sleeps up to 100 ms at a time, long after the lock came free.
int WaitBriefly(void*, int count) {
    constexpr int kStepMicros = 500;
    if (count >= kBusyTimeoutMs * 1000 / kStepMicros) return 0;
    ::usleep(kStepMicros);
    return 1;
}

}  // namespace

// Checkpoints one file's write-ahead log from a connection of its own, on a
// timer: a passive checkpoint never takes the writers' lock, so no spend
// waits for it. The serving connections have SQLite's own checkpoint, which
// runs inside a committing writer, turned off.
class SqliteStore::Checkpointer {
public:
    // The one of this process for the file, started when there is none.
    static std::shared_ptr<Checkpointer> For(const std::string& path) {
        static auto* registryMutex = new std::mutex;
        static auto* registry = new std::map<std::string, std::weak_ptr<Checkpointer>>;
        std::lock_guard lock(*registryMutex);
        auto& slot = (*registry)[path];
        // One whose file was replaced stays with its old file and its stores.
        if (auto running = slot.lock(); running && !running->Replaced()) return running;
        sqlite3* db = nullptr;
        std::optional<FileIdentity> identity;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            !(identity = OpenFileIdentity(db, path))) {
            sqlite3_close(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, kRestartWaitMs);
        sqlite3_wal_autocheckpoint(db, 0);
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
        auto checkpointer = std::make_shared<Checkpointer>(db, path, *identity);
        slot = checkpointer;
        return checkpointer;
    }

    Checkpointer(sqlite3* db, std::string path, FileIdentity identity)
        : m_db(db), m_path(std::move(path)), m_identity(identity), m_thread([this] { Run(); }) {}

    // Whether the path names another file than the one opened, or none: the
    // file was replaced or removed under the servers.
    bool Replaced() const { return m_replaced.load(std::memory_order_relaxed); }

    ~Checkpointer() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        sqlite3_close(m_db);
    }

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    void Run() {
        auto backoff = std::chrono::steady_clock::duration::zero();
        auto nextRestart = std::chrono::steady_clock::now();
        std::unique_lock lock(m_mutex);
        int emptyingTries = 0;
        while (!m_wake.wait_for(lock, kCheckpointInterval, [this] { return m_stop; })) {
            if (m_replaced && emptyingTries >= kEmptyingTries) continue;
            lock.unlock();
            if (m_replaced || !StillThere(m_path, m_identity)) {
                // The log beside the path holds pages of the file opened,
                // which the file now there, or one made there, would take
                // for its own when next opened (SQLite keeps the log of a
                // moved file at its close): copied into the file opened,
                // and the log emptied. The stores spend no more from now on.
                std::lock_guard writers(Writers());
                m_replaced = true;
                ++emptyingTries;
                if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                              nullptr) == SQLITE_OK) {
                    emptyingTries = kEmptyingTries;
                }
                lock.lock();
                continue;
            }
            int logFrames = 0;
            const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                     &logFrames, nullptr);
            const auto now = std::chrono::steady_clock::now();
            if (rc == SQLITE_OK && logFrames > kLogFramesBeforeRestart && now >= nextRestart) {
                int restarted = SQLITE_OK;
                {
                    std::lock_guard writers(Writers());
                    restarted = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_RESTART,
                                                          nullptr, nullptr);
                }
                // A reader of another process holds an old snapshot, or a
                // writer of another process held on: wait for them less and
                // less often, rather than hold off writers each time.
                if (restarted != SQLITE_OK) {
                    backoff = backoff == backoff.zero()
                                  ? kRestartBackoffFirst
                                  : std::min<decltype(backoff)>(backoff * 2, kRestartBackoffLast);
                    nextRestart = now + backoff;
                } else {
                    backoff = backoff.zero();
                }
            }
            lock.lock();
        }
    }

    sqlite3* m_db;
    const std::string m_path;
    const FileIdentity m_identity;
    std::atomic<bool> m_replaced{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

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
    result->m_identity = OpenFileIdentity(db, path);
    if (!result->Initialise(demoKey, error)) return nullptr;
    result->StartCheckpointer();
    return result;
}

SqliteStore::SqliteStore(sqlite3* db, std::string path, std::string secretPath)
    : m_db(db), m_path(std::move(path)), m_secretPath(std::move(secretPath)) {}

SqliteStore::~SqliteStore() {
    for (sqlite3_stmt* stmt :
         {m_tac, m_serial, m_device, m_spend, m_spendLegacy, m_keyCredits, m_record, m_health}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(m_db);
}

std::string SqliteStore::KeyDigest(std::string_view key) {
    if (!m_secret) {
        m_failure = kWithoutSecret;
        return {};
    }
    return m_secret->Digest(key);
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

bool SqliteStore::Initialise(DemoKey demoKey, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + LastError();
        return false;
    };
    sqlite3_extended_result_codes(m_db, 1);
    // WAL lets lookups read while another connection spends a credit, and
    // a spend waits for no reader.
    std::string mode;
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            mode = ColumnText(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    if (mode != "wal") {
        if (mode.empty()) return fail("cannot set up the database");
        if (error)
            *error = "cannot use a write-ahead log beside the file (journal mode " + mode + ")";
        return false;
    }
    if (!Exec("PRAGMA synchronous=NORMAL") || !Exec(kJournalSizeLimit)) {
        return fail("cannot set up the database");
    }
    // Another process may be creating the same file: decide inside the lock.
    if (!Exec("BEGIN IMMEDIATE")) return fail("cannot lock the database");
    auto rollback = [&](const std::string& message) {
        Exec("ROLLBACK");
        if (error) *error = message;
        return false;
    };
    // Read again under the lock: another server may have made the file
    // meanwhile.
    std::string why;
    const auto contents = ReadContents(m_db, &why);
    if (!contents) return rollback(why);
    if (why = ForeignReason(m_db, *contents); !why.empty()) {
        return rollback(why + "; nothing was changed");
    }
    const int current = contents->userVersion;
    if (current == 1) {
        // The stored digests stay; each is replaced on its key's next use.
        if (!Exec("ALTER TABLE query_key RENAME COLUMN key_sha256 TO key_digest") ||
            !Exec("PRAGMA user_version = 2")) {
            return rollback("cannot update the database: " + LastError());
        }
    }
    if (current == 0 && !Exec(kSchemaTables)) {
        return rollback("cannot create the database: " + LastError());
    }
    if (!Exec(kServiceInfoTable)) return rollback("cannot update the database: " + LastError());
    {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(
            m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'key_ledger_closed'",
            -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return rollback("cannot read the database: " + LastError());
        }
        if (rc == SQLITE_DONE && !Exec(kLedgerSchema)) {
            return rollback("cannot update the database: " + LastError());
        }
    }
    if (contents->applicationId != kApplicationId &&
        !Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str())) {
        return rollback("cannot update the database: " + LastError());
    }
    if (!LoadSecret(&why)) return rollback(why);
    if (current == 0) {
        bool ok = true;
        auto seed = [&](const char* sql, auto&& bind, const auto& rows) {
            sqlite3_stmt* stmt = nullptr;
            if (!ok || sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
                ok = false;
                return;
            }
            for (const auto& row : rows) {
                bind(stmt, row);
                if (sqlite3_step(stmt) != SQLITE_DONE) {
                    ok = false;
                    break;
                }
                sqlite3_reset(stmt);
            }
            sqlite3_finalize(stmt);
        };
        auto bindModel = [](sqlite3_stmt* stmt, const SeedModel& row) {
            BindText(stmt, 1, row.code);
            BindText(stmt, 2, row.model);
        };
        seed("INSERT INTO tac (tac, model) VALUES (?1, ?2)", bindModel, SeedTacs());
        seed("INSERT INTO serial_model (code, model) VALUES (?1, ?2)", bindModel,
             SeedSerialModels());
        seed(
            "INSERT INTO device (id, model, purchase_date, purchase_country, warranty, "
            "activation_lock) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            [](sqlite3_stmt* stmt, const SeedDevice& row) {
                BindText(stmt, 1, row.id);
                BindText(stmt, 2, row.model);
                BindText(stmt, 3, row.purchaseDate);
                BindText(stmt, 4, row.purchaseCountry);
                BindText(stmt, 5, row.warranty);
                sqlite3_bind_int(stmt, 6, row.activationLock ? 1 : 0);
            },
            SeedDevices());
        if (demoKey == DemoKey::With) {
            const std::string demo = KeyDigest(kDemoKey);
            struct Demo {
                std::string_view digest;
                std::int64_t credits;
            };
            const std::array<Demo, 1> keys{{{demo, kDemoCredits}}};
            ok = ok && !demo.empty();
            seed(
                "INSERT INTO query_key (key_digest, credits, label) VALUES (?1, ?2, ?3)",
                [](sqlite3_stmt* stmt, const Demo& row) {
                    BindText(stmt, 1, row.digest);
                    sqlite3_bind_int64(stmt, 2, row.credits);
                    BindText(stmt, 3, kDemoLabel);
                },
                keys);
        }
        ok = ok && Exec("PRAGMA user_version = 2");
        if (!ok) return rollback("cannot create the database: " + LastError());
    }
    if (!Exec("COMMIT")) return rollback("cannot create the database: " + LastError());
    return true;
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

// Runs a statement that changes at most one row and returns it, to its end.
// The database may stay busy beyond the busy time-out (another process holds
// the write lock; a snapshot went stale): the statement has then changed
// nothing, and runs again, within kSpendPatience. Returns SQLITE_ROW with the
// row's first column readable, SQLITE_DONE for no row, or the error.
int SqliteStore::StepPatiently(sqlite3_stmt* stmt) {
    const auto deadline = std::chrono::steady_clock::now() + kSpendPatience;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            // The rest of the statement commits; the row stays readable only
            // until then, so the caller reads the value it needs first.
            return rc;
        }
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
        sqlite3_reset(stmt);
        if (std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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

SpendResult SqliteStore::SpendCredit(std::string_view key) {
    SpendResult result;
    m_failure.clear();
    const std::string digest = KeyDigest(key);
    const std::string legacy = LegacyKeyDigest(key);
    if (digest.empty() || legacy.empty()) return result;
    std::lock_guard lock(Writers());
    // Under the writers' lock: once the checkpointer finds the file
    // replaced, no spend of this process writes to its log.
    if (!Trustworthy(false)) return result;
    // Runs one of the spending statements; nothing when it matched no row.
    auto spend = [&](sqlite3_stmt* stmt) -> std::optional<SpendResult> {
        SpendResult spent;
        if (!stmt) return spent;
        StatementUse use(stmt);
        BindText(stmt, 1, digest);
        if (sqlite3_bind_parameter_count(stmt) > 1) BindText(stmt, 2, legacy);
        const auto deadline = std::chrono::steady_clock::now() + kSpendPatience;
        for (;;) {
            int rc = StepPatiently(stmt);
            if (rc == SQLITE_DONE) return std::nullopt;
            if (rc != SQLITE_ROW) return spent;
            const std::int64_t left = sqlite3_column_int64(stmt, 0);
            rc = sqlite3_step(stmt);  // runs the statement to its end, which commits
            if (rc == SQLITE_DONE) {
                spent.status = SpendStatus::Spent;
                spent.creditsLeft = left;
                return spent;
            }
            // Not committed: nothing was spent. Busy once more is worth
            // another try; anything else is the database's fault.
            sqlite3_reset(stmt);
            if (((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) ||
                std::chrono::steady_clock::now() >= deadline) {
                return spent;
            }
        }
    };
    // Another server may replace a plain digest between the statements below;
    // a key found with credits afterwards is then spent in its new form.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto spent = spend(Prepare(m_spend, kSpendSql))) return *spent;
        if (auto spent = spend(Prepare(m_spendLegacy, kSpendLegacySql))) return *spent;
        sqlite3_stmt* stmt = Prepare(m_keyCredits, kSpendRefusalSql);
        if (!stmt) return result;
        bool legacyRow = false;
        std::int64_t credits = 0;
        bool expired = false;
        std::optional<std::int64_t> dailyLimit;
        std::int64_t spentToday = 0;
        {
            StatementUse use(stmt);
            BindText(stmt, 1, digest);
            BindText(stmt, 2, legacy);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                // Unknown to this secret: make sure it is still the file's.
                if (Trustworthy(true)) result.status = SpendStatus::UnknownKey;
                return result;
            }
            if (rc != SQLITE_ROW) return result;
            credits = sqlite3_column_int64(stmt, 0);
            legacyRow = sqlite3_column_int(stmt, 1) != 0;
            expired = sqlite3_column_int(stmt, 2) != 0;
            if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) {
                dailyLimit = sqlite3_column_int64(stmt, 3);
            }
            spentToday = sqlite3_column_int64(stmt, 4);
        }
        if (expired) {
            result.status = SpendStatus::Expired;
            return result;
        }
        if (credits > 0 && dailyLimit && spentToday >= *dailyLimit) {
            result.status = SpendStatus::DailyLimit;
            result.dailyLimit = *dailyLimit;
            return result;
        }
        if (credits > 0) continue;  // topped up or replaced meanwhile
        if (legacyRow) {
            // An exhausted key is replaced too; should that fail, it is only
            // tried again on its next use.
            sqlite3_stmt* replace = nullptr;
            if (sqlite3_prepare_v2(m_db,
                                   "UPDATE query_key SET key_digest = ?1 WHERE key_digest = ?2", -1,
                                   &replace, nullptr) == SQLITE_OK) {
                BindText(replace, 1, digest);
                BindText(replace, 2, legacy);
                StepPatiently(replace);
            }
            sqlite3_finalize(replace);
        }
        result.status = SpendStatus::Exhausted;
        return result;
    }
    return result;
}

std::optional<std::int64_t> SqliteStore::AddKey(std::string_view key, std::int64_t credits) {
    const auto info = AddKeyWithTerms(key, credits, {});
    if (!info) return std::nullopt;
    return info->credits;
}

namespace {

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

const char* TableOf(ModelTable table) { return table == ModelTable::Tac ? "tac" : "serial_model"; }
const char* CodeColumnOf(ModelTable table) { return table == ModelTable::Tac ? "tac" : "code"; }

}  // namespace

std::optional<KeyInfo> SqliteStore::AddKeyWithTerms(std::string_view key, std::int64_t credits,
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

std::optional<bool> SqliteStore::RemoveKeyById(std::int64_t id) {
    return ChangeKeyById("DELETE FROM query_key WHERE id = ?1", id, nullptr);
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
    if (sqlite3_prepare_v2(m_db,
                           "SELECT at, kind, day, credits FROM key_ledger WHERE key_id = ?1 "
                           "ORDER BY at DESC, kind",
                           -1, &stmt, nullptr) != SQLITE_OK) {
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

std::optional<ImportCounts> SqliteStore::ImportModels(ModelTable table,
                                                      const std::vector<ModelRow>& rows) {
    m_failure.clear();
    if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
    // Counted under the write lock, before and after: the file's codes are
    // all different, so what the table gained was added and the rest replaced.
    const std::string counting = std::string("SELECT count(*) FROM ") + TableOf(table);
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
        if (m_failure.empty()) m_failure = LastError();
        Exec("ROLLBACK");
        return std::nullopt;
    }
    ImportCounts counts;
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
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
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

bool SqliteStore::RemoveKey(std::string_view key, bool* failed) {
    if (failed) *failed = true;
    m_failure.clear();
    if (!Trustworthy(true)) return false;
    const std::string digest = KeyDigest(key);
    const std::string legacy = LegacyKeyDigest(key);
    if (digest.empty() || legacy.empty()) return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM query_key WHERE key_digest IN (?1, ?2)", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return false;
    }
    BindText(stmt, 1, digest);
    BindText(stmt, 2, legacy);
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    const bool removed = done && sqlite3_changes(m_db) > 0;
    sqlite3_finalize(stmt);
    if (failed) *failed = !done;
    return removed;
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
