// SPDX-License-Identifier: GPL-3.0-or-later
// The service's SQLite database: model tables, the device registry and the
// query keys with their credits, for a service on one machine. One object is
// one connection, used by one thread at a time; several connections, in this
// process and in others, may share the file. While any connection to a file is open, a thread of
// its own checkpoints the file's write-ahead log, so that no lookup waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DeviceStore.h"
#include "KeySecret.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kovra::server {

// A file as the file system knows it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class SqliteStore final : public DeviceStore {
public:
    // Opens the file, creating it with its schema and seed data (the demo
    // key only when asked) when it is new (or empty), and reads the key secret from secretPath,
    // creating it while the file records none. A secret other than the one the file records, keys
    // or not, is refused. Returns null and fills error when that fails, also when the file or its
    // folder may not be written (every paid lookup writes), and when the file is another program's
    // database (its application_id, or a schema that is not Kovra's), which is then left unchanged.
    static std::unique_ptr<SqliteStore> Open(const std::string& path, const std::string& secretPath,
                                             std::string* error,
                                             DemoKey demoKey = DemoKey::Without);
    // With the secret beside the file (KeySecret::PathFor).
    static std::unique_ptr<SqliteStore> Open(const std::string& path, std::string* error,
                                             DemoKey demoKey = DemoKey::Without);

    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::optional<std::string> TacModel(std::string_view tac, bool* failed = nullptr) override;
    std::optional<std::string> SerialModel(std::string_view code, bool* failed = nullptr) override;
    std::optional<DeviceRecord> Device(std::string_view id, bool* failed = nullptr) override;

    // A key still stored as a plain digest is stored with the secret in the
    // same statement. Fails (SpendStatus::Error, the reason in LastError)
    // once the file was replaced or removed under the server, or while the
    // database records another secret than this server's.
    SpendResult SpendCredit(std::string_view key) override;

    // A key stored as a plain digest is stored with the secret from then on.
    // Fails as SpendCredit does.
    std::optional<KeyInfo> AddKey(std::string_view key, std::int64_t credits,
                                  const KeyTerms& terms = {}) override;
    std::optional<bool> RemoveKey(KeyRef key) override;
    std::optional<std::int64_t> Credits(std::string_view key) override;

    std::optional<bool> SetKeyTerms(std::int64_t id, const KeyTerms& terms) override;
    std::optional<std::vector<KeyInfo>> ListKeys() override;
    std::optional<std::vector<LedgerEntry>> KeyHistory(std::int64_t id) override;
    std::optional<ImportCounts> ImportModels(ModelTable table,
                                             const std::vector<ModelRow>& rows) override;
    std::optional<std::vector<ModelRow>> ExportModels(ModelTable table) override;
    // Also false once the file may no longer be read and written.
    bool Healthy(std::string* why, std::string* fault) override;

    // The last SQLite error message of this connection.
    std::string LastError() const override;

    // Bounds the busy time-out (5 s) and the spend's patience (10 s).
    void SetBusyPatience(std::chrono::milliseconds patience) override;

private:
    // The key's digest with the secret; empty, with the reason as the last
    // error, when the store was opened without one.
    std::string KeyDigest(std::string_view key);
    class Checkpointer;

    SqliteStore(sqlite3* db, std::string path, std::string secretPath);
    bool Initialise(DemoKey demoKey, std::string* error);
    bool LoadSecret(std::string* error);
    // Whether the file is still the one opened and still records this
    // server's secret; when not, m_failure says why. recordNow reads the
    // record at once rather than at most once a kRecheckInterval.
    bool Trustworthy(bool recordNow);
    void StartCheckpointer();
    bool Exec(const char* sql);
    std::optional<bool> ChangeKeyById(const char* sql, std::int64_t id, const KeyTerms* terms);
    int StepPatiently(sqlite3_stmt* stmt);
    sqlite3_stmt* Prepare(sqlite3_stmt*& slot, const char* sql);
    std::optional<std::string> LookupText(sqlite3_stmt*& slot, const char* sql,
                                          std::string_view value, bool* failed);

    sqlite3* m_db;
    // The busy time-out, read by the busy handler; the spend's patience.
    int m_busyTimeoutMs;
    std::chrono::milliseconds m_spendPatience;
    std::string m_path;
    std::string m_secretPath;
    std::optional<KeySecret> m_secret;
    std::string m_check;  // what the database records of the secret
    std::shared_ptr<Checkpointer> m_checkpointer;
    std::optional<FileIdentity> m_identity;  // of the file opened
    bool m_replaced = false;
    bool m_recordChanged = false;
    std::chrono::steady_clock::time_point m_nextFileCheck{};
    std::chrono::steady_clock::time_point m_nextRecordCheck{};
    std::string m_failure;  // what made the last operation fail, when not SQLite
    sqlite3_stmt* m_tac = nullptr;
    sqlite3_stmt* m_serial = nullptr;
    sqlite3_stmt* m_device = nullptr;
    sqlite3_stmt* m_spend = nullptr;
    sqlite3_stmt* m_spendLegacy = nullptr;
    sqlite3_stmt* m_keyCredits = nullptr;
    sqlite3_stmt* m_record = nullptr;
    sqlite3_stmt* m_health = nullptr;
};

}  // namespace kovra::server
