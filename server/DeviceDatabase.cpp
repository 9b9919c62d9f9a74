#include "DeviceDatabase.h"

#include <array>
#include <cerrno>
#include <mutex>

#include <sqlite3.h>
#include <sys/stat.h>

#include "SeedData.h"
#include "Sha256.h"

namespace kovra::server {

namespace {

// Stored as user_version once the schema and seed are in; Initialise refuses a file with a higher
// value.
constexpr int kSchemaVersion = 1;
// How long, in milliseconds, a statement waits for another connection's lock before failing with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// The CHECK constraints reject malformed rows in the database itself: a TAC is exactly 8
// characters, a serial code 3 or 4, activation_lock 0 or 1, and credits never go below zero.
constexpr const char* kSchema = R"sql(
CREATE TABLE tac (
    tac   TEXT PRIMARY KEY CHECK (length(tac) = 8),
    model TEXT NOT NULL
);
CREATE TABLE serial_model (
    code  TEXT PRIMARY KEY CHECK (length(code) IN (3, 4)),
    model TEXT NOT NULL
);
CREATE TABLE device (
    id               TEXT PRIMARY KEY,
    model            TEXT NOT NULL,
    purchase_date    TEXT NOT NULL,
    purchase_country TEXT NOT NULL,
    warranty         TEXT NOT NULL,
    activation_lock  INTEGER NOT NULL CHECK (activation_lock IN (0, 1))
);
CREATE TABLE query_key (
    key_sha256 TEXT PRIMARY KEY,
    credits    INTEGER NOT NULL CHECK (credits >= 0)
);
)sql";

// Binds text without copying; the view outlives the statement's step.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// A NULL column comes back as an empty string; the byte count is used, so text with embedded NUL
// bytes is kept whole.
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
    // Resetting ends the statement's read, so it holds no snapshot between calls, and clearing
    // drops the pointers BindText left to caller-owned text that is about to go away.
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

}  // namespace

// Hex SHA-256 of the key; only this digest is stored, in query_key.key_sha256.
std::string KeyDigest(std::string_view key) { return Sha256Hex(key); }

std::string KeyProblem(std::string_view key) {
    if (key.empty()) return "the key is empty";
    std::size_t units = 0;  // UTF-16 code units, as the client's field counts them
    for (std::size_t i = 0; i < key.size();) {
        const auto b = static_cast<unsigned char>(key[i]);
        // The sequence length follows from the lead byte: 0xC3 gives 2 and 0xF0 gives 4. A
        // continuation byte or a longer lead gives 0, which ends the scan as invalid.
        const int len = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (len == 0 || i + len > key.size()) return "the key is not valid UTF-8";
        for (int k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(key[i + k]) & 0xC0) != 0x80) {
                return "the key is not valid UTF-8";
            }
        }
        if (b < 0x20 || b == 0x7F) return "the key holds a control character";
        // A four-byte sequence needs a surrogate pair, so "é" counts 1 unit and an emoji 2; seven
        // emoji already reach the limit of 14.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    if (units > 14) return "the key is longer than 14 characters";
    if (key.front() == ' ' || key.back() == ' ') return "the key starts or ends with a blank";
    return {};
}

std::unique_ptr<DeviceDatabase> DeviceDatabase::Open(const std::string& path, std::string* error) {
    // Only SQLite may open the file: closing any other descriptor of it would
    // drop every POSIX lock this process holds on it, those of the open
    // connections included, and other processes could then checkpoint and
    // delete the write-ahead log under them.
    struct stat before {};
    // Checked before SQLite opens the path, since after that the file exists; a stat failure other
    // than a missing file counts as not new, and the mode is then left alone.
    const bool isNew = ::stat(path.c_str(), &before) != 0 && errno == ENOENT;

    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a connection that holds the message; without one, only
        // the code's generic text is available. The connection is closed either way.
        if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    // The file holds key digests and credits: for its owner only. SQLite has
    // just created it empty; its -wal and -shm take the same mode.
    if (isNew) ::chmod(path.c_str(), 0600);
    std::unique_ptr<DeviceDatabase> result(new DeviceDatabase(db));
    if (!result->Initialise(error)) return nullptr;
    return result;
}

DeviceDatabase::DeviceDatabase(sqlite3* db) : m_db(db) {}

DeviceDatabase::~DeviceDatabase() {
    for (sqlite3_stmt* stmt : {m_tac, m_serial, m_device, m_spend, m_keyExists}) {
        sqlite3_finalize(stmt);
    }
    sqlite3_close(m_db);
}

std::string DeviceDatabase::LastError() const { return sqlite3_errmsg(m_db); }

bool DeviceDatabase::Exec(const char* sql) {
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool DeviceDatabase::Initialise(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + LastError();
        return false;
    };
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(m_db, 1);
    // WAL lets lookups read while another connection spends a credit.
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL")) {
        return fail("cannot set up the database");
    }
    // Another process may be creating the same file: decide inside the lock.
    if (!Exec("BEGIN IMMEDIATE")) return fail("cannot lock the database");
    // user_version is read inside the transaction, so a concurrent creator has either committed
    // already (the value is 1) or waits until this one commits.
    sqlite3_stmt* version = nullptr;
    int current = -1;
    if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK &&
        sqlite3_step(version) == SQLITE_ROW) {
        current = sqlite3_column_int(version, 0);
    }
    sqlite3_finalize(version);
    if (current < 0) {
        Exec("ROLLBACK");
        return fail("cannot read the database");
    }
    if (current > kSchemaVersion) {
        Exec("ROLLBACK");
        if (error) *error = "the database was made by a newer kovra-server";
        return false;
    }
    // Zero means a fresh file. Tables, seed rows, the demo key and the version all go into one
    // transaction, so a failure at any step rolls the file back to empty.
    if (current == 0) {
        bool ok = Exec(kSchema);
        // The lambdas share the ok flag: once a step fails, the later seeds and the version update
        // are skipped, and the rollback below undoes what went in.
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
        const std::string demo = KeyDigest(kDemoKey);
        struct DemoKey {
            std::string_view digest;
            std::int64_t credits;
        };
        const std::array<DemoKey, 1> keys{{{demo, kDemoCredits}}};
        seed(
            "INSERT INTO query_key (key_sha256, credits) VALUES (?1, ?2)",
            [](sqlite3_stmt* stmt, const DemoKey& row) {
                BindText(stmt, 1, row.digest);
                sqlite3_bind_int64(stmt, 2, row.credits);
            },
            keys);
        // Set last inside the transaction, so the file counts as built only if every insert
        // succeeded.
        ok = ok && Exec("PRAGMA user_version = 1");
        if (!ok) {
            const std::string message = LastError();
            Exec("ROLLBACK");
            if (error) *error = "cannot create the database: " + message;
            return false;
        }
    }
    if (!Exec("COMMIT")) {
        const std::string message = LastError();
        Exec("ROLLBACK");
        if (error) *error = "cannot create the database: " + message;
        return false;
    }
    return true;
}

// Prepares the statement the first time its slot is empty and keeps it for the connection's life;
// after a failure the slot stays null, so the next call tries again.
sqlite3_stmt* DeviceDatabase::Prepare(sqlite3_stmt*& slot, const char* sql) {
    if (!slot &&
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
        slot = nullptr;
    }
    return slot;
}

// Nothing comes back both when no row matches and when the database fails, so callers cannot tell
// the two apart.
std::optional<std::string> DeviceDatabase::LookupText(sqlite3_stmt*& slot, const char* sql,
                                                      std::string_view value) {
    sqlite3_stmt* stmt = Prepare(slot, sql);
    if (!stmt) return std::nullopt;
    StatementUse use(stmt);
    BindText(stmt, 1, value);
    if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
    return ColumnText(stmt, 0);
}

std::optional<std::string> DeviceDatabase::TacModel(std::string_view tac) {
    return LookupText(m_tac, "SELECT model FROM tac WHERE tac = ?1", tac);
}

std::optional<std::string> DeviceDatabase::SerialModel(std::string_view code) {
    return LookupText(m_serial, "SELECT model FROM serial_model WHERE code = ?1", code);
}

// Uses the same caching and reset as LookupText; the five columns are copied into a record, with
// activation_lock read as 0 or 1.
std::optional<DeviceRecord> DeviceDatabase::Device(std::string_view id) {
    sqlite3_stmt* stmt = Prepare(m_device,
                                 "SELECT model, purchase_date, purchase_country, warranty, "
                                 "activation_lock FROM device WHERE id = ?1");
    if (!stmt) return std::nullopt;
    StatementUse use(stmt);
    BindText(stmt, 1, id);
    if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
    DeviceRecord record;
    record.model = ColumnText(stmt, 0);
    record.purchaseDate = ColumnText(stmt, 1);
    record.purchaseCountry = ColumnText(stmt, 2);
    record.warranty = ColumnText(stmt, 3);
    record.activationLock = sqlite3_column_int(stmt, 4) != 0;
    return record;
}

SpendResult DeviceDatabase::SpendCredit(std::string_view key) {
    const std::string digest = KeyDigest(key);
    SpendResult result;
    // Writers of one process queue here rather than in SQLite's busy handler,
    // which waits by sleeping; the statement alone still guards against other
    // processes.
    static std::mutex writers;
    // The mutex is static, so every connection object in the process shares it.
    std::lock_guard lock(writers);
    {
        // The WHERE clause takes a credit only from a key that has one, and RETURNING gives the
        // balance afterwards: a key at 3 yields one row holding 2. No row means the key is unknown
        // or already at zero.
        sqlite3_stmt* stmt = Prepare(m_spend,
                                     "UPDATE query_key SET credits = credits - 1 "
                                     "WHERE key_sha256 = ?1 AND credits > 0 RETURNING credits");
        if (!stmt) return result;
        StatementUse use(stmt);
        BindText(stmt, 1, digest);
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            result.creditsLeft = sqlite3_column_int64(stmt, 0);
            rc = sqlite3_step(stmt);  // runs the statement to its end, which commits
            result.status = rc == SQLITE_DONE ? SpendStatus::Spent : SpendStatus::Error;
            return result;
        }
        // A failed prepare or step leaves the default result: Error, with creditsLeft 0.
        if (rc != SQLITE_DONE) return result;
    }
    // Reached only when the update changed nothing. A row here means Exhausted, no row means
    // UnknownKey, and a failed step keeps Error.
    sqlite3_stmt* stmt = Prepare(m_keyExists, "SELECT 1 FROM query_key WHERE key_sha256 = ?1");
    if (!stmt) return result;
    StatementUse use(stmt);
    BindText(stmt, 1, digest);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        result.status = SpendStatus::Exhausted;
    } else if (rc == SQLITE_DONE) {
        result.status = SpendStatus::UnknownKey;
    }
    return result;
}

// An upsert: a new digest is inserted with the credits, and an existing one gets them added.
// RETURNING gives the total, so a key at 5 given 10 reports 15; a total below zero breaks the
// credits CHECK, and nothing is returned.
std::optional<std::int64_t> DeviceDatabase::AddKey(std::string_view key, std::int64_t credits) {
    const std::string digest = KeyDigest(key);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "INSERT INTO query_key (key_sha256, credits) VALUES (?1, ?2) "
                           "ON CONFLICT (key_sha256) DO UPDATE SET credits = credits + "
                           "excluded.credits RETURNING credits",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    BindText(stmt, 1, digest);
    sqlite3_bind_int64(stmt, 2, credits);
    std::optional<std::int64_t> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::int64_t now = sqlite3_column_int64(stmt, 0);
        if (sqlite3_step(stmt) == SQLITE_DONE) result = now;
    }
    sqlite3_finalize(stmt);
    return result;
}

bool DeviceDatabase::RemoveKey(std::string_view key) {
    const std::string digest = KeyDigest(key);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM query_key WHERE key_sha256 = ?1", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return false;
    }
    BindText(stmt, 1, digest);
    // sqlite3_changes separates a missing key, whose delete completes but removes nothing, from
    // one that was actually removed.
    const bool removed = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_changes(m_db) > 0;
    sqlite3_finalize(stmt);
    return removed;
}

std::optional<std::int64_t> DeviceDatabase::Credits(std::string_view key) {
    const std::string digest = KeyDigest(key);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT credits FROM query_key WHERE key_sha256 = ?1", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    BindText(stmt, 1, digest);
    std::optional<std::int64_t> result;
    if (sqlite3_step(stmt) == SQLITE_ROW) result = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return result;
}

}  // namespace kovra::server
