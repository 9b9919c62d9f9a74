// SPDX-License-Identifier: GPL-3.0-or-later
// Where the service keeps its model tables, device registry and query keys:
// a SQLite file (one machine) or a PostgreSQL database (several servers of
// one service). The lookup logic speaks only to this interface. One object
// is one connection, used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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
    Expired,     // the key is past its end date
    DailyLimit,  // the key has spent its daily limit today (UTC)
};

struct SpendResult {
    SpendStatus status = SpendStatus::Error;
    std::int64_t creditsLeft = 0;
    std::int64_t dailyLimit = 0;  // with DailyLimit
};

// What a paid lookup reads and what it spent.
struct PaidLookupResult {
    bool failed = false;  // the model or the record could not be read: nothing was spent
    std::optional<std::string> model;  // of the model table asked, when one was
    std::optional<DeviceRecord> record;
    SpendResult spent;  // Error: the spend failed; taken at most once, perhaps not at all
};

// What an operator may set on a key besides its credits. Each field left
// empty stays as it is; clear* takes the end date or the limit away.
struct KeyTerms {
    std::optional<std::string> label;
    std::optional<std::string> expires;  // YYYY-MM-DD, the last day of use (UTC)
    std::optional<std::int64_t> dailyLimit;
    bool clearExpires = false;
    bool clearDailyLimit = false;
};

// A key's id in the inventory, told apart from any other number.
struct KeyId {
    std::int64_t value = 0;
};

// A key as an operator names it: the key itself, which the store finds with
// the key secret, or its id in the inventory, which needs none.
using KeyRef = std::variant<std::string_view, KeyId>;

// One key as the inventory shows it; never the key itself.
struct KeyInfo {
    std::int64_t id = 0;
    std::string label;
    std::int64_t credits = 0;
    std::int64_t spentToday = 0;   // UTC day
    std::int64_t spent30Days = 0;  // today and the 29 days before
    std::string created;           // YYYY-MM-DDTHH:MM:SSZ; empty when made before keys had one
    std::string lastUsed;          // of its last paid lookup; empty when none
    std::string expires;           // empty: never
    std::optional<std::int64_t> dailyLimit;
};

// One line of a key's ledger: every change of its credits. Paid lookups are
// summed per UTC day into one line.
struct LedgerEntry {
    std::string at;            // when (the last paid lookup of the day, for "spent")
    std::string kind;          // "added", "removed", "spent", or "carried" (held before the ledger)
    std::string day;           // YYYY-MM-DD (UTC)
    std::int64_t credits = 0;  // the change: negative for spent and removed
};

// The model tables an operator keeps current.
enum class ModelTable { Tac, SerialModel };

struct ModelRow {
    std::string code;  // TAC or serial model code
    std::string model;
};

// What an import of model rows did.
struct ImportCounts {
    std::int64_t added = 0;     // rows of codes the table did not hold
    std::int64_t replaced = 0;  // rows that took the place of a code's row
    std::int64_t rows = 0;      // in the table afterwards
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

    // A paid lookup: the model of modelCode in table (none without a
    // table), the device record of id, then one credit of key as
    // SpendCredit takes it. The reads come before the spend, so that a
    // failure costs the key nothing; a store that can do all of it in one
    // statement does (a round trip each would be most of the time).
    virtual PaidLookupResult PaidLookup(std::optional<ModelTable> table, std::string_view modelCode,
                                        std::string_view id, std::string_view key);

    // Creates the key with the credits, or adds them to an existing key,
    // and sets the terms given (those not given stay as they are). The key
    // as it is afterwards, or nothing on failure, the reason in LastError.
    virtual std::optional<KeyInfo> AddKey(std::string_view key, std::int64_t credits,
                                          const KeyTerms& terms = {}) = 0;
    // Whether there was such a key, now removed; nothing, the reason in
    // LastError, when the database could not be changed.
    virtual std::optional<bool> RemoveKey(KeyRef key) = 0;
    virtual std::optional<std::int64_t> Credits(std::string_view key) = 0;

    // The rest of the key administration of the inventory. Each fails
    // (nothing, with the reason in LastError) where a store does not keep
    // an inventory.
    // Whether there was such a key; nothing when the database failed.
    virtual std::optional<bool> SetKeyTerms(std::int64_t id, const KeyTerms& terms);
    virtual std::optional<std::vector<KeyInfo>> ListKeys();
    // Newest first; empty for an id that never was a key's.
    virtual std::optional<std::vector<LedgerEntry>> KeyHistory(std::int64_t id);
    // Replaces or adds the rows in one transaction.
    virtual std::optional<ImportCounts> ImportModels(ModelTable table,
                                                     const std::vector<ModelRow>& rows);
    // Ordered by code.
    virtual std::optional<std::vector<ModelRow>> ExportModels(ModelTable table);
    // Whether the store answers a trivial query within a second; why not
    // in why, for the log (never a password), and the fault in a few words
    // in fault, for whoever asks (no path, host or user name).
    virtual bool Healthy(std::string* why, std::string* fault);

    // What made the last operation fail, for the operator; never a key or a
    // password.
    virtual std::string LastError() const = 0;

    // How long a statement waits for a database that another process holds
    // busy before it fails (a paid lookup's spend tries again within this
    // time). A store that never waits so ignores it.
    virtual void SetBusyPatience(std::chrono::milliseconds) {}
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

// Whether a database made by this opening gets the demo key (kDemoKey,
// labelled "demo"): a key printed in the README, for trying the service on
// one's own machine, never for a service that others can reach.
enum class DemoKey { Without, With };

// Why a store opened without the key secret (for the inventory alone:
// listing, ledgers, changes by key id, model tables) cannot take a key.
inline constexpr const char* kWithoutSecret =
    "the database was opened without the key secret, which keys given by themselves need";

// What a command needs of the key secret: keys given by themselves (a
// server, --add-key, --remove-key) need it; the inventory, which knows keys
// by their ids, does not, and opens a database without one when none is
// given or, for a SQLite file, beside it.
enum class SecretUse { Needed, IfPresent };

// Opens the store --db names, with the key secret from SecretPathFor; a
// PostgreSQL database needs secretFile, since every server of the service
// must use the same secret, unless the secret is not needed. Null and the
// reason in error on failure, also for a value that is neither a file name
// nor a connection string libpq can read.
std::unique_ptr<DeviceStore> OpenStore(const std::string& database, const std::string& secretFile,
                                       std::string* error, DemoKey demoKey = DemoKey::Without,
                                       SecretUse secretUse = SecretUse::Needed);

// The characters of valid UTF-8 text, or -1 for text that is not; control,
// when given, is set when one is a C0 control character or DEL.
long Utf8Length(std::string_view text, bool* control);

// Why a label cannot be stored, or empty: UTF-8, at most 64 characters, no
// control characters.
std::string LabelProblem(std::string_view label);
// Whether the text is a date YYYY-MM-DD of the calendar.
bool IsDate(std::string_view text);

// Why a key cannot be stored, or empty when it can: 1 to 14 characters (what
// the client's key field holds), no control characters, no blanks around.
std::string KeyProblem(std::string_view key);

}  // namespace kovra::server
