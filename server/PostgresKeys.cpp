// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of the PostgreSQL store: adding, changing and removing them, by
// the key itself or by its id, and the inventory and ledger an operator
// reads.
#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include "PostgresStatements.h"
#include "PostgresStore.h"
#include "PostgresText.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace postgres;

namespace {

// One key as the inventory shows it.
constexpr const char* kKeyInfoSql = KOVRA_KEY_INFO(
    KOVRA_TODAY, "to_char((now() AT TIME ZONE 'UTC') - interval '29 days', 'YYYY-MM-DD')");

// Binds the terms as $2 to $6 (text; '' for none, 't' or 'f').
constexpr const char* kTermsSql =
    "UPDATE query_key SET label = coalesce($2, label),"
    " expires = CASE WHEN $4::boolean THEN NULL ELSE coalesce($3, expires) END,"
    " daily_limit = CASE WHEN $6::boolean THEN NULL ELSE coalesce($5::bigint, daily_limit) END";

// Builds the six parameters of kTermsSql. $1 is the caller's digest or id as text. An unset label
// or end date stays null, so coalesce keeps the column's value. The two clear flags become 't' or
// 'f' for the ::boolean casts. For example, a dailyLimit of 500 with clearDailyLimit false gives
// "500" and "f", and daily_limit becomes 500.
std::vector<std::optional<std::string>> TermsParameters(std::string first, const KeyTerms& terms) {
    auto number = [](const std::optional<std::int64_t>& value) -> std::optional<std::string> {
        if (!value) return std::nullopt;
        return std::to_string(*value);
    };
    return {std::move(first),
            terms.label,
            terms.expires,
            std::string(terms.clearExpires ? "t" : "f"),
            number(terms.dailyLimit),
            std::string(terms.clearDailyLimit ? "t" : "f")};
}

// Reads columns in the order of kKeyInfoSql's select list. A number that from_chars cannot parse
// stays 0, and libpq returns "" for a null text column. Only the daily limit tells null apart, by
// leaving dailyLimit unset.
KeyInfo ReadKeyInfo(PGresult* rows, int row) {
    KeyInfo info;
    auto number = [&](int column) {
        std::int64_t value = 0;
        const char* text = PQgetvalue(rows, row, column);
        std::from_chars(text, text + std::strlen(text), value);
        return value;
    };
    info.id = number(0);
    info.label = PQgetvalue(rows, row, 1);
    info.credits = number(2);
    info.spentToday = number(3);
    info.spent30Days = number(4);
    info.created = PQgetvalue(rows, row, 5);
    info.lastUsed = PQgetvalue(rows, row, 6);
    info.expires = PQgetvalue(rows, row, 7);
    if (!PQgetisnull(rows, row, 8)) info.dailyLimit = number(8);
    return info;
}

}  // namespace

// An empty digest is the failure signal that every caller here checks before touching the
// database.
std::string PostgresStore::KeyDigest(std::string_view key) {
    if (!m_secret) {
        m_failure = kWithoutSecret;
        return {};
    }
    return m_secret->Digest(key);
}

// Returns nullopt alike for a missing secret, a failed query and a digest with no row.
std::optional<std::int64_t> PostgresStore::Credits(std::string_view key) {
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return std::nullopt;
    const Result result = Run(kKeyCredits, {digest});
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    return Number(PQgetvalue(result.get(), 0, 0));
}

std::optional<KeyInfo> PostgresStore::AddKey(std::string_view key, std::int64_t credits,
                                             const KeyTerms& terms) {
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return std::nullopt;
    // One transaction covers the credits, the terms and the read-back, so a failure in any of them
    // leaves no partial key. kAddKey adds to an existing key with the same digest rather than
    // failing: a key holding 10 credits, added again with 5, holds 15.
    if (!QueryNullable("BEGIN", {})) return std::nullopt;
    std::optional<KeyInfo> info;
    if (Run(kAddKey, {digest, std::to_string(credits)}) &&
        QueryNullable(std::string(kTermsSql) + " WHERE key_digest = $1",
                      TermsParameters(digest, terms))) {
        const Result rows =
            QueryNullable(std::string(kKeyInfoSql) + " WHERE k.key_digest = $1", {digest});
        if (rows && PQntuples(rows.get()) == 1) info = ReadKeyInfo(rows.get(), 0);
    }
    // m_failure is saved before ROLLBACK, which may overwrite it, and restored afterwards. When no
    // query failed but the read-back found no single row, the fixed message stands in its place.
    // ROLLBACK is skipped once the connection is gone.
    if (!info || !QueryNullable("COMMIT", {})) {
        const std::string why = m_failure;
        if (m_conn) QueryNullable("ROLLBACK", {});
        m_failure = why.empty() ? "the key could not be read back" : why;
        return std::nullopt;
    }
    return info;
}

// PQcmdTuples gives the updated row count as text, so "0" means no key has this id and returns
// false.
std::optional<bool> PostgresStore::SetKeyTerms(std::int64_t id, const KeyTerms& terms) {
    const Result result = QueryNullable(std::string(kTermsSql) + " WHERE id = $1",
                                        TermsParameters(std::to_string(id), terms));
    if (!result) return std::nullopt;
    return std::string_view(PQcmdTuples(result.get())) != "0";
}

// A KeyId is deleted by its column directly. A key string must first be digested, and it then uses
// the prepared kRemoveKey. Both report whether a row went.
std::optional<bool> PostgresStore::RemoveKey(KeyRef key) {
    Result result;
    if (const auto* id = std::get_if<KeyId>(&key)) {
        result = QueryNullable("DELETE FROM query_key WHERE id = $1", {std::to_string(id->value)});
    } else {
        const std::string digest = KeyDigest(std::get<std::string_view>(key));
        if (digest.empty()) return std::nullopt;
        result = Run(kRemoveKey, {digest});
    }
    if (!result) return std::nullopt;
    return std::string_view(PQcmdTuples(result.get())) != "0";
}

// An empty vector means no keys, while nullopt means the query failed.
std::optional<std::vector<KeyInfo>> PostgresStore::ListKeys() {
    const Result rows = QueryNullable(std::string(kKeyInfoSql) + " ORDER BY k.id", {});
    if (!rows) return std::nullopt;
    std::vector<KeyInfo> keys;
    for (int i = 0; i < PQntuples(rows.get()); ++i) keys.push_back(ReadKeyInfo(rows.get(), i));
    return keys;
}

std::optional<std::vector<LedgerEntry>> PostgresStore::KeyHistory(std::int64_t id) {
    const Result rows = QueryNullable(KOVRA_KEY_HISTORY("$1"), {std::to_string(id)});
    if (!rows) return std::nullopt;
    std::vector<LedgerEntry> entries;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        LedgerEntry entry{PQgetvalue(rows.get(), i, 0), PQgetvalue(rows.get(), i, 1),
                          PQgetvalue(rows.get(), i, 2), 0};
        // Credits that cannot be parsed are reported as 0 rather than failing the whole history.
        entry.credits = Number(PQgetvalue(rows.get(), i, 3)).value_or(0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kovra::server
