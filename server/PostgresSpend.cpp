// SPDX-License-Identifier: GPL-3.0-or-later
// The paid lookup in PostgreSQL: the reads and the spend in one statement,
// and why a key took nothing.
#include <libpq-fe.h>

#include "PostgresStatements.h"
#include "PostgresStore.h"
#include "PostgresText.h"

namespace kovra::server {

using namespace postgres;

namespace {

// The credits left after a spend (column 0 of the first row), or failure.
bool ReadSpent(PGresult* row, SpendResult& result) {
    const auto left = Number(PQgetvalue(row, 0, 0));
    if (!left) return false;
    result.status = SpendStatus::Spent;
    result.creditsLeft = *left;
    return true;
}

// Why the key took nothing, from KOVRA_REFUSAL's columns from column on, all
// null when there is no such key; false when it has credits after all (it
// was topped up, or another lookup's spend is still open): to be tried again.
bool ReadRefusal(PGresult* row, int column, SpendResult& result) {
    if (PQgetisnull(row, 0, column)) {
        result.status = SpendStatus::UnknownKey;
        return true;
    }
    const auto left = Number(PQgetvalue(row, 0, column));
    if (std::string_view(PQgetvalue(row, 0, column + 1)) == "t") {
        result.status = SpendStatus::Expired;
        return true;
    }
    const std::int64_t limit =
        PQgetisnull(row, 0, column + 2) ? 0 : Number(PQgetvalue(row, 0, column + 2)).value_or(0);
    const std::int64_t spentToday = Number(PQgetvalue(row, 0, column + 3)).value_or(0);
    if (left && *left > 0 && limit > 0 && spentToday >= limit) {
        result.status = SpendStatus::DailyLimit;
        result.dailyLimit = limit;
        return true;
    }
    if (left && *left > 0) return false;
    result.status = SpendStatus::Exhausted;
    return true;
}

}  // namespace

SpendResult PostgresStore::SpendCredit(std::string_view key) {
    SpendResult result;
    const std::string digest = KeyDigest(key);
    if (digest.empty()) {
        Fail("cannot digest the key");
        return result;
    }
    // A key found with credits after the spend found none was topped up in
    // between: spent on the next turn.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Result spent = Run(kSpend, {digest});
        if (!spent) return result;
        if (PQntuples(spent.get()) == 1) {
            // Spent, but the count cannot be read: not an answer to give.
            if (!ReadSpent(spent.get(), result)) Fail("unreadable credits");
            return result;
        }
        const Result refusal = Run(kSpendRefusal, {digest});
        if (!refusal) return result;
        if (PQntuples(refusal.get()) == 0) {
            result.status = SpendStatus::UnknownKey;
            return result;
        }
        if (ReadRefusal(refusal.get(), 0, result)) return result;
    }
    return result;
}

PaidLookupResult PostgresStore::PaidLookup(std::optional<ModelTable> table,
                                           std::string_view modelCode, std::string_view id,
                                           std::string_view key) {
    PaidLookupResult result;
    const std::string digest = KeyDigest(key);
    if (digest.empty()) {
        Fail("cannot digest the key");
        result.failed = true;
        return result;
    }
    // As in SpendCredit: a key that took nothing but has credits is tried
    // again, with the reads.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Result answer = !table ? Run(kPaidDevice, {digest, id})
                                     : Run(*table == ModelTable::Tac ? kPaidTac : kPaidSerial,
                                           {digest, id, modelCode});
        // Whether a failed statement was committed before its answer was
        // lost is unknown: the credit is taken at most once.
        if (!answer || PQntuples(answer.get()) != 1) {
            if (answer) Fail("no answer to the paid lookup");
            result.failed = true;
            return result;
        }
        PGresult* row = answer.get();
        result.model.reset();
        if (!PQgetisnull(row, 0, 1)) {
            result.model.emplace(PQgetvalue(row, 0, 1),
                                 static_cast<std::size_t>(PQgetlength(row, 0, 1)));
        }
        result.record.reset();
        if (!PQgetisnull(row, 0, 2)) result.record = RecordAt(row, 2);
        if (!PQgetisnull(row, 0, 0)) {
            if (!ReadSpent(row, result.spent)) Fail("unreadable credits");
            return result;
        }
        if (ReadRefusal(row, 7, result.spent)) return result;
    }
    return result;
}

}  // namespace kovra::server
