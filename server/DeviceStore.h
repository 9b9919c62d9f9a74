// SPDX-License-Identifier: GPL-3.0-or-later
// Where the service keeps its model tables, device registry and query keys:
// a SQLite file (one machine) or a PostgreSQL database (several servers of
// one service). The lookup logic speaks only to this interface. One object
// is one connection, used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

class DeviceStore {
public:
    virtual ~DeviceStore() = default;

    // Each lookup returns nothing both when there is no such row and when the
    // database could not be asked; failed tells the two apart.
    virtual std::optional<std::string> TacModel(std::string_view tac, bool* failed = nullptr) = 0;
    virtual std::optional<std::string> SerialModel(std::string_view code,
                                                   bool* failed = nullptr) = 0;
    virtual std::optional<DeviceRecord> Device(std::string_view id, bool* failed = nullptr) = 0;

    // Takes one credit in a single statement, so that concurrent lookups, of
    // this process or of other servers, can neither spend a credit twice nor
    // go below zero.
    virtual SpendResult SpendCredit(std::string_view key) = 0;

    // Creates the key with the credits, or adds them to an existing key.
    // Returns the key's credits afterwards, or nothing on failure.
    virtual std::optional<std::int64_t> AddKey(std::string_view key, std::int64_t credits) = 0;
    // False when there was no such key, or (with *failed set) when the
    // database could not be changed.
    virtual bool RemoveKey(std::string_view key, bool* failed = nullptr) = 0;
    virtual std::optional<std::int64_t> Credits(std::string_view key) = 0;

    // What made the last operation fail, for the operator; never a key or a
    // password.
    virtual std::string LastError() const = 0;
};

// What --db names, told apart as libpq tells a connection string from a
// database name: a value that begins with postgresql:// or postgres:// (the
// scheme in any case) is a PostgreSQL URI; any other value that holds "=" is
// a PostgreSQL key/value connection string ("host=db user=kovra
// dbname=kovra"); another scheme ("mysql://...") is neither; anything else
// is a SQLite file. So a SQLite file's name holds neither "=" nor "://", and
// no such name ever becomes a file.
enum class DatabaseForm { SqliteFile, PostgresUri, PostgresKeywords, NotADatabase };
DatabaseForm FormOf(std::string_view database);

// Whether --db names a PostgreSQL database, in either form.
bool IsPostgres(std::string_view database);

// The database as it may be shown in the log and in messages: a connection
// string or URI without its passwords.
std::string PrintableDatabase(const std::string& database);

// Where the key secret is read from: secretFile, or for a SQLite file
// without one the file beside it (KeySecret::PathFor).
std::string SecretPathFor(const std::string& database, const std::string& secretFile);

// Opens the store --db names, with the key secret from SecretPathFor; a
// PostgreSQL database needs secretFile, since every server of the service
// must use the same secret. Null and the reason in error on failure, also
// for a value that is neither a file name nor a connection string libpq
// can read.
std::unique_ptr<DeviceStore> OpenStore(const std::string& database, const std::string& secretFile,
                                       std::string* error);

// Why a key cannot be stored, or empty when it can: 1 to 14 characters (what
// the client's key field holds), no control characters, no blanks around.
std::string KeyProblem(std::string_view key);

}  // namespace kovra::server
