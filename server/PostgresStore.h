// SPDX-License-Identifier: GPL-3.0-or-later
// The service's database in PostgreSQL, shared by several kovra-server
// processes, on one host or several. One object is one connection, used by
// one thread at a time, with its statements prepared once per connection.
// A lost connection is made again by the next call that needs it; until
// then calls fail, and none is ever sent twice.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceStore.h"
#include "KeySecret.h"

struct pg_conn;
struct pg_result;

namespace kovra::server {

class PostgresStore final : public DeviceStore {
public:
    // Connects to the database the URI or key/value connection string names
    // (anything libpq accepts, with a URI's scheme in lower case: a
    // password may also come from PGPASSWORD or a password file), creates
    // its schema and seed data (the demo key only when asked) when they are
    // missing, and reads the key secret from secretPath, creating it while
    // the database has no keys; with no secretPath, for the inventory alone,
    // there is none.
    // Servers starting at once take turns. Null and the reason in error when
    // that fails; the password is never in it.
    static std::unique_ptr<PostgresStore> Open(const std::string& uri,
                                               const std::string& secretPath, std::string* error,
                                               DemoKey demoKey = DemoKey::Without);

    // The URI without its passwords, in the user's part and as parameters,
    // however spelled; the passwords taken out, as written, go to removed.
    // A key/value connection string ("host=db password=...") loses its
    // password and sslpassword entries the same way.
    static std::string WithoutPasswords(const std::string& uri,
                                        std::vector<std::string>* removed);

    // Why libpq cannot read the connection string (a URI or key/value
    // pairs), without any password; empty when it can, and then its
    // passwords, as written and as meant, are added to passwords.
    static std::string ParseProblem(const std::string& connection,
                                    std::vector<std::string>* passwords = nullptr);

    ~PostgresStore() override;
    PostgresStore(const PostgresStore&) = delete;
    PostgresStore& operator=(const PostgresStore&) = delete;

    std::optional<std::string> TacModel(std::string_view tac, bool* failed = nullptr) override;
    std::optional<std::string> SerialModel(std::string_view code, bool* failed = nullptr) override;
    std::optional<DeviceRecord> Device(std::string_view id, bool* failed = nullptr) override;
    SpendResult SpendCredit(std::string_view key) override;
    PaidLookupResult PaidLookup(std::optional<ModelTable> table, std::string_view modelCode,
                                std::string_view id, std::string_view key) override;
    std::optional<KeyInfo> AddKey(std::string_view key, std::int64_t credits,
                                  const KeyTerms& terms = {}) override;
    std::optional<bool> RemoveKey(KeyRef key) override;
    std::optional<std::int64_t> Credits(std::string_view key) override;
    std::string LastError() const override;

    std::optional<bool> SetKeyTerms(std::int64_t id, const KeyTerms& terms) override;
    std::optional<std::vector<KeyInfo>> ListKeys() override;
    std::optional<std::vector<LedgerEntry>> KeyHistory(std::int64_t id) override;
    std::optional<ImportCounts> ImportModels(ModelTable table,
                                             const std::vector<ModelRow>& rows) override;
    std::optional<std::vector<ModelRow>> ExportModels(ModelTable table) override;
    bool Healthy(std::string* why, std::string* fault) override;

private:
    // The key's digest with the secret; empty, with the reason as the last
    // error, when the store was opened without one.
    std::string KeyDigest(std::string_view key);
    enum Statement : int;
    struct ResultFree {
        void operator()(pg_result* result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultFree>;

    explicit PostgresStore(std::string uri);
    bool Connect(std::string* error);
    bool Prepare(std::string* error);
    bool Initialise(const std::string& secretPath, DemoKey demoKey, std::string* error);
    bool Usable();
    bool PeerGone();
    void Drop();
    // A statement that gets no answer within the patience is given up with
    // its connection; the client waits up to 30 s.
    Result Run(Statement statement, std::initializer_list<std::string_view> params,
               std::chrono::milliseconds patience = std::chrono::seconds(10));
    Result Query(const char* sql, std::initializer_list<std::string_view> params = {});
    // A statement of its own, after making the connection again when it was
    // lost; a null parameter is SQL's NULL.
    Result QueryNullable(const std::string& sql,
                         const std::vector<std::optional<std::string>>& params);
    Result Await(std::chrono::milliseconds patience = std::chrono::seconds(10));
    std::optional<std::string> LookupText(Statement statement, std::string_view value,
                                          bool* failed);
    void Fail(std::string why);
    std::string Scrub(std::string message) const;

    std::string m_uri;
    std::vector<std::string> m_passwords;  // as given and as meant: kept out of messages
    std::optional<KeySecret> m_secret;
    pg_conn* m_conn = nullptr;
    std::chrono::steady_clock::time_point m_nextConnect{};
    std::string m_failure;
};

}  // namespace kovra::server
