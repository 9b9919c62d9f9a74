// SPDX-License-Identifier: GPL-3.0-or-later
// The service's SQLite database: model tables, the device registry and the
// query keys with their credits. One object is one connection, used by one
// thread at a time; several connections, in this process and in others, may
// share the file. While any connection to a file is open, a thread of its own
// checkpoints the file's write-ahead log, so that no lookup waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KeySecret.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kovra::server {

struct DeviceRecord {
    std::string model;
    std::string purchaseDate;
    std::string purchaseCountry;
    std::string warranty;
    bool activationLock = false;
};

enum class SpendStatus {
    Spent,       // one credit taken; creditsLeft holds what remains
    UnknownKey,  // no such key
    Exhausted,   // the key exists but has no credit left
    Error,       // the database failed; nothing was spent
};

struct SpendResult {
    SpendStatus status = SpendStatus::Error;
    std::int64_t creditsLeft = 0;
};

class DeviceDatabase {
public:
    // Opens the file, creating it with its schema and seed data when it is
    // new, and reads the key secret beside it (KeySecret::PathFor), creating
    // it while no key needs it. Returns null and fills error when that fails,
    // also when the file or its folder may not be written: every paid lookup
    // writes.
    static std::unique_ptr<DeviceDatabase> Open(const std::string& path, std::string* error);

    ~DeviceDatabase();
    DeviceDatabase(const DeviceDatabase&) = delete;
    DeviceDatabase& operator=(const DeviceDatabase&) = delete;

    std::optional<std::string> TacModel(std::string_view tac);
    std::optional<std::string> SerialModel(std::string_view code);
    std::optional<DeviceRecord> Device(std::string_view id);

    // Takes one credit in a single statement, so concurrent lookups, of this
    // process or of others, can neither spend a credit twice nor go below
    // zero. A key still stored as a plain digest is stored with the secret in
    // the same statement.
    SpendResult SpendCredit(std::string_view key);

    // Creates the key with the credits, or adds them to an existing key (one
    // stored as a plain digest is stored with the secret from then on).
    // Returns the key's credits afterwards, or nothing on failure.
    std::optional<std::int64_t> AddKey(std::string_view key, std::int64_t credits);
    // False when there was no such key, or (with *failed set) when the
    // database could not be changed.
    bool RemoveKey(std::string_view key, bool* failed = nullptr);
    std::optional<std::int64_t> Credits(std::string_view key);

    // The last SQLite error message of this connection.
    std::string LastError() const;

private:
    class Checkpointer;

    DeviceDatabase(sqlite3* db, std::string path);
    bool Initialise(std::string* error);
    bool LoadSecret(std::string* error);
    void StartCheckpointer();
    bool Exec(const char* sql);
    int StepPatiently(sqlite3_stmt* stmt);
    sqlite3_stmt* Prepare(sqlite3_stmt*& slot, const char* sql);
    std::optional<std::string> LookupText(sqlite3_stmt*& slot, const char* sql,
                                          std::string_view value);

    sqlite3* m_db;
    std::string m_path;
    std::optional<KeySecret> m_secret;
    std::shared_ptr<Checkpointer> m_checkpointer;
    std::string m_failure;  // what made the last AddKey fail
    sqlite3_stmt* m_tac = nullptr;
    sqlite3_stmt* m_serial = nullptr;
    sqlite3_stmt* m_device = nullptr;
    sqlite3_stmt* m_spend = nullptr;
    sqlite3_stmt* m_spendLegacy = nullptr;
    sqlite3_stmt* m_keyCredits = nullptr;
};

// Why a key cannot be stored, or empty when it can: 1 to 14 characters (what
// the client's key field holds), no control characters, no blanks around.
std::string KeyProblem(std::string_view key);

}  // namespace kovra::server
