// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a PostgreSQL store, its model and device lookups and its health;
// the other subjects are in the Postgres*.cpp files named for them.
#include "PostgresStore.h"

#include <libpq-fe.h>

#include "PostgresStatements.h"
#include "PostgresText.h"

namespace kovra::server {

using namespace postgres;

// Only Open calls this private constructor; the store is then filled in step by step.
PostgresStore::PostgresStore(std::string uri) : m_uri(std::move(uri)) {}

PostgresStore::~PostgresStore() { Drop(); }

std::unique_ptr<PostgresStore> PostgresStore::Open(const std::string& uri,
                                                   const std::string& secretPath,
                                                   std::string* error, DemoKey demoKey) {
    // The store exists before the URI is checked so that ParseProblem can put the passwords
    // straight into m_passwords, which keeps them out of later messages.
    std::unique_ptr<PostgresStore> store(new PostgresStore(uri));
    if (const std::string problem = ParseProblem(uri, &store->m_passwords); !problem.empty()) {
        if (error) *error = problem;
        return nullptr;
    }
    // The steps short-circuit: each runs only after the previous one succeeded. On any failure the
    // half-made store is destroyed, and its destructor drops the connection.
    if (!store->Connect(error) || !store->Initialise(secretPath, demoKey, error) ||
        !store->Prepare(error)) {
        return nullptr;
    }
    return store;
}

// A failed query and a missing row both give nothing, and only failed tells them apart. The length
// comes from PQgetlength, so the text is copied whole from column 0 of row 0.
std::optional<std::string> PostgresStore::LookupText(Statement statement, std::string_view value,
                                                     bool* failed) {
    const Result result = Run(statement, {value});
    if (failed) *failed = !result;
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0),
                       static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
}

std::optional<std::string> PostgresStore::TacModel(std::string_view tac, bool* failed) {
    return LookupText(kTac, tac, failed);
}

std::optional<std::string> PostgresStore::SerialModel(std::string_view code, bool* failed) {
    return LookupText(kSerial, code, failed);
}

// Like LookupText, but the first row's five columns become a DeviceRecord from column 0 on.
std::optional<DeviceRecord> PostgresStore::Device(std::string_view id, bool* failed) {
    const Result result = Run(kDevice, {id});
    if (failed) *failed = !result;
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    return RecordAt(result.get(), 0);
}

bool PostgresStore::Healthy(std::string* why, std::string* fault) {
    // One second of patience instead of the default ten, so a probe does not hang on a stuck
    // database.
    const Result result = Run(kHealth, {}, std::chrono::seconds(1));
    if (!result) {
        // m_failure holds the last recorded failure, when there is one. Otherwise a generic reason
        // is given.
        if (why) *why = m_failure.empty() ? "PostgreSQL cannot be reached" : m_failure;
        if (fault) *fault = "the database does not answer";
        return false;
    }
    return true;
}

}  // namespace kovra::server
