// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL database's schema: made when the database is new, brought
// up to date in place when it is of an earlier version, its seed data, and
// the key secret it records.
#include <libpq-fe.h>

#include "PostgresStatements.h"
#include "PostgresStore.h"
#include "PostgresText.h"
#include "SeedData.h"
#include "StoreSql.h"

namespace kovra::server {

using namespace postgres;

namespace {

// Matches the SQLite file's user_version: the same tables, the same rows.
constexpr int kSchemaVersion = 2;

// Taken by every server while it looks at the schema and, on an empty
// database, creates it: servers starting at once take turns.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7021963212)";

// The inventory and the ledger, added to databases of earlier versions in
// place (their servers read none of it and keep working, and their spends
// enter the ledger too): key ids, labels, end dates and daily limits, and a
// ledger that a trigger keeps, so that every change of credits is in it,
// whoever makes it. The ledger (the view key_ledger) is the closed rows and
// each key's open day. The credits a key held before are its "carried" line.
constexpr const char* kLedgerSchema =
    "ALTER TABLE query_key ADD COLUMN id BIGSERIAL;"
    "CREATE UNIQUE INDEX query_key_id ON query_key (id);"
    "ALTER TABLE query_key ADD COLUMN label TEXT;"
    "ALTER TABLE query_key ADD COLUMN created_at TEXT;"
    "ALTER TABLE query_key ALTER COLUMN created_at SET DEFAULT " KOVRA_NOW
    ";"
    "ALTER TABLE query_key ADD COLUMN expires TEXT;"
    "ALTER TABLE query_key ADD COLUMN daily_limit BIGINT;"
    "ALTER TABLE query_key ADD COLUMN spent_day TEXT;"
    "ALTER TABLE query_key ADD COLUMN spent_today BIGINT NOT NULL DEFAULT 0;"
    "ALTER TABLE query_key ADD COLUMN last_used TEXT;"
    KOVRA_LEDGER_TABLES("BIGINT", KOVRA_TODAY, KOVRA_NOW)
    "CREATE FUNCTION kovra_key_ledger() RETURNS trigger LANGUAGE plpgsql AS $fn$\n"
    "DECLARE\n"
    "  stamp text := " KOVRA_NOW
    ";\n"
    "BEGIN\n"
    "  IF TG_OP = 'INSERT' THEN\n"
    "    INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)\n"
    "      VALUES (NEW.id, 'added', left(stamp, 10), stamp, NEW.credits);\n"
    "    RETURN NULL;\n"
    "  END IF;\n"
    "  IF OLD.spent_today > 0 AND (TG_OP = 'DELETE' OR OLD.spent_day IS DISTINCT FROM "
    "NEW.spent_day) THEN\n"
    "    INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)\n"
    "      VALUES (OLD.id, 'spent', OLD.spent_day, OLD.last_used, -OLD.spent_today)\n"
    "      ON CONFLICT (key_id, day) WHERE kind = 'spent' DO UPDATE SET\n"
    "        credits = key_ledger_closed.credits + excluded.credits,\n"
    "        at = greatest(key_ledger_closed.at, excluded.at);\n"
    "  END IF;\n"
    "  IF TG_OP = 'DELETE' THEN\n"
    "    INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)\n"
    "      VALUES (OLD.id, 'removed', left(stamp, 10), stamp, -OLD.credits);\n"
    "  ELSIF NEW.credits > OLD.credits THEN\n"
    "    INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)\n"
    "      VALUES (NEW.id, 'added', left(stamp, 10), stamp, NEW.credits - OLD.credits);\n"
    "  ELSIF NEW.credits < OLD.credits AND NEW.spent_today IS NOT DISTINCT FROM OLD.spent_today\n"
    "      AND NEW.spent_day IS NOT DISTINCT FROM OLD.spent_day THEN\n"
    // Credits taken without counting them in the row: a server of the
    // previous version, or by hand.
    "    INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)\n"
    "      VALUES (NEW.id, 'spent', left(stamp, 10), stamp, NEW.credits - OLD.credits)\n"
    "      ON CONFLICT (key_id, day) WHERE kind = 'spent' DO UPDATE SET\n"
    "        credits = key_ledger_closed.credits + excluded.credits, at = excluded.at;\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END\n"
    "$fn$;"
    "CREATE TRIGGER kovra_key_ledger_row AFTER INSERT OR DELETE ON query_key"
    " FOR EACH ROW EXECUTE FUNCTION kovra_key_ledger();"
    // A paid lookup of this version passes the condition without calling
    // the function, except on a key's first lookup of a day.
    "CREATE TRIGGER kovra_key_ledger AFTER UPDATE ON query_key FOR EACH ROW"
    " WHEN (NEW.credits > OLD.credits"
    " OR (OLD.spent_today > 0 AND OLD.spent_day IS DISTINCT FROM NEW.spent_day)"
    " OR (NEW.credits < OLD.credits AND NEW.spent_today IS NOT DISTINCT FROM OLD.spent_today"
    " AND NEW.spent_day IS NOT DISTINCT FROM OLD.spent_day))"
    " EXECUTE FUNCTION kovra_key_ledger();";

}  // namespace

bool PostgresStore::Initialise(const std::string& secretPath, DemoKey demoKey, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + m_failure;
        Drop();  // which rolls back
        return false;
    };
    if (!Query("BEGIN") || !Query(kSchemaLock)) return fail("cannot lock the database");
    const Result exists = Query("SELECT to_regclass('service_info') IS NOT NULL");
    if (!exists || PQntuples(exists.get()) != 1) return fail("cannot read the database");
    const bool isNew = std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t";
    if (isNew) {
        if (!Query(kSchemaTables) || !Query(kServiceInfoTable) ||
            !Query("INSERT INTO service_info (name, value) VALUES ('schema_version', $1)",
                   {std::to_string(kSchemaVersion)})) {
            return fail("cannot create the database");
        }
    } else {
        const Result version =
            Query("SELECT value FROM service_info WHERE name = 'schema_version'");
        if (!version) return fail("cannot read the database");
        const auto number =
            PQntuples(version.get()) == 1 ? Number(PQgetvalue(version.get(), 0, 0)) : std::nullopt;
        if (!number) {
            if (error) *error = "the database has no schema version of kovra-server";
            Drop();
            return false;
        }
        if (*number > kSchemaVersion) {
            if (error) *error = "the database was made by a newer kovra-server";
            Drop();
            return false;
        }
    }
    const Result keys = Query(
        "SELECT EXISTS (SELECT 1 FROM query_key), "
        "(SELECT value FROM service_info WHERE name = 'secret_check')");
    if (!keys || PQntuples(keys.get()) != 1) return fail("cannot read the keys");
    const bool keysExist = std::string_view(PQgetvalue(keys.get(), 0, 0)) == "t";
    const std::string stored = PQgetvalue(keys.get(), 0, 1);
    std::string check;
    // The database is what the servers of one service share: once it has
    // recorded a secret, that one stays, keys or not, so that no server can
    // make the others' secret wrong by starting with another one. Without
    // a secret (the inventory alone) nothing is read or recorded.
    if (!secretPath.empty()) {
        m_secret =
            LoadDatabaseSecret(secretPath, stored, keysExist || !stored.empty(), &check, error);
        if (!m_secret) {
            Drop();
            return false;
        }
    }
    if (m_secret && stored != check &&
        !Query("INSERT INTO service_info (name, value) VALUES ('secret_check', $1) "
               "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
               {check})) {
        return fail("cannot record the key secret");
    }
    const Result ledger = Query("SELECT to_regclass('key_ledger_closed') IS NULL");
    if (!ledger || PQntuples(ledger.get()) != 1) return fail("cannot read the database");
    if (std::string_view(PQgetvalue(ledger.get(), 0, 0)) == "t" && !Query(kLedgerSchema)) {
        return fail("cannot update the database");
    }
    if (isNew) {
        for (const SeedModel& row : SeedTacs()) {
            if (!Query("INSERT INTO tac (tac, model) VALUES ($1, $2)", {row.code, row.model})) {
                return fail("cannot create the database");
            }
        }
        for (const SeedModel& row : SeedSerialModels()) {
            if (!Query("INSERT INTO serial_model (code, model) VALUES ($1, $2)",
                       {row.code, row.model})) {
                return fail("cannot create the database");
            }
        }
        for (const SeedDevice& row : SeedDevices()) {
            if (!Query("INSERT INTO device (id, model, purchase_date, purchase_country, warranty, "
                       "activation_lock) VALUES ($1, $2, $3, $4, $5, $6)",
                       {row.id, row.model, row.purchaseDate, row.purchaseCountry, row.warranty,
                        row.activationLock ? "1" : "0"})) {
                return fail("cannot create the database");
            }
        }
        const std::string demo = demoKey == DemoKey::With ? KeyDigest(kDemoKey) : std::string();
        if (demoKey == DemoKey::With &&
            (demo.empty() ||
             !Query("INSERT INTO query_key (key_digest, credits, label) VALUES ($1, $2, $3)",
                    {demo, std::to_string(kDemoCredits), kDemoLabel}))) {
            return fail("cannot create the database");
        }
    }
    if (!Query("COMMIT")) return fail("cannot create the database");
    return true;
}

}  // namespace kovra::server
