// SPDX-License-Identifier: GPL-3.0-or-later
#include "PostgresStore.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "SeedData.h"

namespace kovra::server {

namespace {

// Matches the SQLite file's user_version: the same tables, the same rows.
constexpr int kSchemaVersion = 2;

// Taken by every server while it looks at the schema and, on an empty
// database, creates it: servers starting at once take turns.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7021963212)";

// A database that cannot be reached is tried again at most this often, by
// the call that needs it, so one that comes back is used again within this
// time.
constexpr auto kReconnectInterval = std::chrono::milliseconds(200);

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string squeezed;
    for (char c : text) {
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    return squeezed;
}

std::optional<std::int64_t> Number(const char* text) {
    std::int64_t value = 0;
    const std::string_view view(text);
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

// Whether a URI parameter ("name=value") holds a secret: its name,
// percent-decoded as libpq decodes it ("pass%77ord" is "password"), is one
// that libpq keeps hidden.
bool IsSecretParameter(std::string_view param) {
    const std::string_view written = param.substr(0, param.find('='));
    std::string name;
    for (std::size_t i = 0; i < written.size(); ++i) {
        unsigned value = 0;
        const char* digits = written.data() + i + 1;
        if (written[i] == '%' && i + 2 < written.size() &&
            std::from_chars(digits, digits + 2, value, 16).ptr == digits + 2) {
            name += static_cast<char>(value);
            i += 2;
        } else {
            name += written[i];
        }
    }
    return name == "password" || name == "sslpassword";
}

bool IsSecretName(std::string_view name) {
    auto same = [name](std::string_view secret) {
        return name.size() == secret.size() &&
               std::equal(name.begin(), name.end(), secret.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    };
    return same("password") || same("sslpassword");
}

// One "name=value" of a key/value connection string.
struct Keyword {
    std::string_view name;
    std::string value;         // as libpq reads it: unquoted, unescaped
    std::string_view written;  // as written
};

// Reads the entries as libpq does: blanks around "=", values in single
// quotes or up to the next blank, backslash escapes. False at the first
// entry libpq would refuse; the entries before it are in out.
bool ReadKeywords(std::string_view text, std::vector<Keyword>& out) {
    std::size_t i = 0;
    auto blank = [&text](std::size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
    };
    auto take = [&](Keyword& entry) {
        if (text[i] == '\\' && ++i >= text.size()) return;
        entry.value += text[i++];
    };
    for (;;) {
        while (blank(i)) ++i;
        if (i >= text.size()) return true;
        const std::size_t begin = i;
        while (i < text.size() && text[i] != '=' && !blank(i)) ++i;
        Keyword entry;
        entry.name = text.substr(begin, i - begin);
        while (blank(i)) ++i;
        if (i >= text.size() || text[i] != '=') return false;
        ++i;
        while (blank(i)) ++i;
        if (i < text.size() && text[i] == '\'') {
            for (++i;;) {
                if (i >= text.size()) return false;  // no closing quote
                if (text[i] == '\'') break;
                take(entry);
            }
            ++i;
        } else {
            while (i < text.size() && !blank(i)) take(entry);
        }
        entry.written = text.substr(begin, i - begin);
        out.push_back(std::move(entry));
    }
}

// A key/value connection string without its passwords, which go to removed.
std::string KeywordsWithoutPasswords(std::string_view text, std::vector<std::string>* removed) {
    std::vector<Keyword> entries;
    const bool whole = ReadKeywords(text, entries);
    std::string shown;
    for (const Keyword& entry : entries) {
        if (IsSecretName(entry.name)) {
            if (removed && !entry.value.empty()) removed->push_back(entry.value);
            continue;
        }
        if (!shown.empty()) shown += ' ';
        shown += entry.written;
    }
    // What could not be read might hold a password: left out.
    if (!whole) shown += shown.empty() ? "..." : " ...";
    return shown;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

enum PostgresStore::Statement : int {
    kTac,
    kSerial,
    kDevice,
    kSpend,
    kKeyCredits,
    kAddKey,
    kRemoveKey,
    kSpendRefusal,
    kHealth,
    kPaidTac,
    kPaidSerial,
    kPaidDevice,
};

namespace {

// UTC, as the database's clock gives it: every server of the service counts
// the same day.
#define KOVRA_NOW "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
#define KOVRA_TODAY "to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD')"

// The paid lookup: all of its SQL is here (kovra_spend, and
// kovra_spend_refusal when it took nothing; the kovra_paid_* statements do
// both with the reads). One statement takes the
// credit unless the key is past its end date or has spent its daily limit,
// and counts it in the key's own row, which holds its open day in the
// ledger (spent_day, spent_today, last_used): the spend writes no other row
// and runs no trigger function, so it costs what it cost before the ledger,
// and stays one statement, one transaction and one round trip. When a
// key's day changes, the trigger kovra_key_ledger moves the day before into
// key_ledger_closed, in the same statement.
#define KOVRA_SPEND                                                                                \
    "UPDATE query_key SET credits = credits - 1, spent_today = CASE WHEN spent_day = " KOVRA_TODAY \
    " THEN spent_today + 1 ELSE 1 END, spent_day = " KOVRA_TODAY ", last_used = " KOVRA_NOW        \
    " WHERE key_digest = $1 AND credits > 0 AND (expires IS NULL OR expires >= " KOVRA_TODAY       \
    ") AND (daily_limit IS NULL OR spent_day IS DISTINCT FROM " KOVRA_TODAY                        \
    " OR spent_today < daily_limit) RETURNING credits"
// Why a key took nothing: credits, expired, daily limit, spent today.
#define KOVRA_REFUSAL(key)                                                   \
    key ".credits, coalesce(" key ".expires < " KOVRA_TODAY ", false), " key \
        ".daily_limit, "                                                     \
        "CASE WHEN " key ".spent_day = " KOVRA_TODAY " THEN " key ".spent_today ELSE 0 END"
constexpr const char* kSpendSql = KOVRA_SPEND;
constexpr const char* kSpendRefusalSql =
    "SELECT " KOVRA_REFUSAL("k") " FROM query_key k WHERE k.key_digest = $1";

// A paid lookup in one statement, one round trip: the model ($3 in the
// table), the device record ($2) and the spend ($1) as above, with why the
// key took nothing. The reads and the key's row for the refusal are as the
// statement found them; the credits left are those after the spend. An
// error anywhere undoes the whole statement, so a read that fails spends
// nothing.
#define KOVRA_PAID(model)                                                              \
    "WITH spent AS (" KOVRA_SPEND ") SELECT (SELECT credits FROM spent), " model         \
    ", d.model, d.purchase_date, d.purchase_country, d.warranty, d.activation_lock, "   \
    KOVRA_REFUSAL("k") " FROM (VALUES (1)) one LEFT JOIN device d ON d.id = $2"         \
    " LEFT JOIN query_key k ON k.key_digest = $1"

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
    "CREATE TABLE key_ledger_closed ("
    " key_id BIGINT NOT NULL, kind TEXT NOT NULL, day TEXT NOT NULL, at TEXT NOT NULL,"
    " credits BIGINT NOT NULL);"
    "CREATE INDEX key_ledger_closed_key ON key_ledger_closed (key_id);"
    "CREATE UNIQUE INDEX key_ledger_closed_spent_day ON key_ledger_closed (key_id, day)"
    " WHERE kind = 'spent';"
    "CREATE VIEW key_ledger (key_id, kind, day, at, credits) AS"
    " SELECT key_id, kind, day, at, credits FROM key_ledger_closed UNION ALL"
    " SELECT id, 'spent', spent_day, last_used, -spent_today FROM query_key"
    " WHERE spent_today > 0;"
    "INSERT INTO key_ledger_closed (key_id, kind, day, at, credits)"
    " SELECT id, 'carried', " KOVRA_TODAY ", " KOVRA_NOW
    ", credits FROM query_key;"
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

// One key as the inventory shows it.
constexpr const char* kKeyInfoSql =
    "SELECT k.id, coalesce(k.label, ''), k.credits,"
    " coalesce((SELECT -sum(l.credits) FROM key_ledger l WHERE l.key_id = k.id AND l.kind = 'spent'"
    " AND l.day = " KOVRA_TODAY
    "), 0),"
    " coalesce((SELECT -sum(l.credits) FROM key_ledger l WHERE l.key_id = k.id"
    " AND l.kind = 'spent' AND l.day >= to_char((now() AT TIME ZONE 'UTC') - interval '29 days',"
    " 'YYYY-MM-DD')), 0),"
    " coalesce(k.created_at, ''),"
    " coalesce((SELECT max(l.at) FROM key_ledger l WHERE l.key_id = k.id AND l.kind = 'spent'), "
    "''),"
    " coalesce(k.expires, ''), k.daily_limit FROM query_key k";

// Binds the terms as $2 to $6 (text; '' for none, 't' or 'f').
constexpr const char* kTermsSql =
    "UPDATE query_key SET label = coalesce($2, label),"
    " expires = CASE WHEN $4::boolean THEN NULL ELSE coalesce($3, expires) END,"
    " daily_limit = CASE WHEN $6::boolean THEN NULL ELSE coalesce($5::bigint, daily_limit) END";

// libpq takes parameters as C strings.
struct Parameters {
    explicit Parameters(std::initializer_list<std::string_view> params)
        : copies(params.begin(), params.end()) {
        for (const auto& copy : copies) values.push_back(copy.c_str());
    }
    int Count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> copies;
    std::vector<const char*> values;
};

struct PreparedStatement {
    const char* name;
    const char* sql;
};

// Prepared once per connection, in the order of PostgresStore::Statement.
constexpr std::array<PreparedStatement, 12> kStatements{{
    {"kovra_tac", "SELECT model FROM tac WHERE tac = $1"},
    {"kovra_serial", "SELECT model FROM serial_model WHERE code = $1"},
    {"kovra_device",
     "SELECT model, purchase_date, purchase_country, warranty, activation_lock "
     "FROM device WHERE id = $1"},
    // One statement: servers spending from one key at once queue on its row,
    // and none sees a credit another has taken.
    {"kovra_spend", kSpendSql},
    {"kovra_key_credits", "SELECT credits FROM query_key WHERE key_digest = $1"},
    {"kovra_add_key",
     "INSERT INTO query_key (key_digest, credits) VALUES ($1, $2) ON CONFLICT (key_digest) "
     "DO UPDATE SET credits = query_key.credits + excluded.credits RETURNING credits"},
    {"kovra_remove_key", "DELETE FROM query_key WHERE key_digest = $1"},
    {"kovra_spend_refusal", kSpendRefusalSql},
    {"kovra_health", "SELECT count(*) FROM service_info"},
    {"kovra_paid_tac", KOVRA_PAID("(SELECT model FROM tac WHERE tac = $3)")},
    {"kovra_paid_serial", KOVRA_PAID("(SELECT model FROM serial_model WHERE code = $3)")},
    {"kovra_paid_device", KOVRA_PAID("NULL")},
}};

}  // namespace

std::string PostgresStore::WithoutPasswords(const std::string& uri,
                                            std::vector<std::string>* removed) {
    auto take = [removed](std::string_view password) {
        if (removed && !password.empty()) removed->emplace_back(password);
    };
    std::string shown = uri;
    // The user's part ends where libpq ends it: at the first '@' before any
    // '/'; a password is what follows its ':'.
    const std::size_t scheme = shown.find("://");
    if (scheme == std::string::npos) return KeywordsWithoutPasswords(uri, removed);
    const std::size_t authority = scheme + 3;
    const std::size_t end = shown.find_first_of("@/", authority);
    if (end != std::string::npos && shown[end] == '@') {
        const std::size_t colon = shown.find(':', authority);
        if (colon < end) {
            take(std::string_view(shown).substr(colon + 1, end - colon - 1));
            shown.erase(colon, end - colon);
        }
    }
    const std::size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::string kept;
    for (std::size_t start = query + 1; start <= shown.size();) {
        const std::size_t amp = std::min(shown.find('&', start), shown.size());
        const std::string_view param(shown.data() + start, amp - start);
        if (IsSecretParameter(param)) {
            const std::size_t equals = param.find('=');
            if (equals != std::string_view::npos) take(param.substr(equals + 1));
        } else if (!param.empty()) {
            kept += kept.empty() ? "" : "&";
            kept += param;
        }
        start = amp + 1;
    }
    shown.erase(query);
    return kept.empty() ? shown : shown + "?" + kept;
}

std::string PostgresStore::ParseProblem(const std::string& connection,
                                        std::vector<std::string>* passwords) {
    std::vector<std::string> hidden;
    WithoutPasswords(connection, &hidden);
    const bool isUri = connection.find("://") != std::string::npos;
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &parseError);
    if (options) {
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            if (IsSecretName(option->keyword) && option->val && *option->val) {
                hidden.emplace_back(option->val);
            }
        }
        PQconninfoFree(options);
        if (passwords) passwords->insert(passwords->end(), hidden.begin(), hidden.end());
        return {};
    }
    std::string why = OneLine(parseError ? parseError : "out of memory");
    PQfreemem(parseError);
    // libpq quotes the part it could not read, which a key/value string
    // that was not read as meant may have taken from a password: with one
    // in the string, only libpq's own words are kept.
    std::string lowered(connection);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!isUri && lowered.find("password") != std::string::npos) {
        for (std::size_t open = why.find('"'); open != std::string::npos;) {
            const std::size_t close = why.find('"', open + 1);
            if (close == std::string::npos) {
                why.erase(open + 1);
                break;
            }
            why.replace(open + 1, close - open - 1, "...");
            open = why.find('"', open + 5);
        }
        hidden.clear();
    }
    for (const std::string& password : hidden) {
        if (password.empty()) continue;
        for (std::size_t at = why.find(password); at != std::string::npos;
             at = why.find(password, at + 3)) {
            why.replace(at, password.size(), "***");
        }
    }
    return (isUri ? "the PostgreSQL URI cannot be used: "
                  : "libpq cannot read it as a connection string: ") +
           why;
}

void PostgresStore::ResultFree::operator()(pg_result* result) const { PQclear(result); }

PostgresStore::PostgresStore(std::string uri) : m_uri(std::move(uri)) {}

PostgresStore::~PostgresStore() { Drop(); }

std::unique_ptr<PostgresStore> PostgresStore::Open(const std::string& uri,
                                                   const std::string& secretPath,
                                                   std::string* error, DemoKey demoKey) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(uri));
    if (const std::string problem = ParseProblem(uri, &store->m_passwords); !problem.empty()) {
        if (error) *error = problem;
        return nullptr;
    }
    if (!store->Connect(error) || !store->Initialise(secretPath, demoKey, error) ||
        !store->Prepare(error)) {
        return nullptr;
    }
    return store;
}

std::string PostgresStore::KeyDigest(std::string_view key) {
    if (!m_secret) {
        m_failure = kWithoutSecret;
        return {};
    }
    return m_secret->Digest(key);
}

std::string PostgresStore::Scrub(std::string message) const {
    for (const std::string& password : m_passwords) {
        if (password.empty()) continue;
        for (std::size_t at = message.find(password); at != std::string::npos;
             at = message.find(password, at + 3)) {
            message.replace(at, password.size(), "***");
        }
    }
    return message;
}

void PostgresStore::Fail(std::string why) { m_failure = Scrub(OneLine(std::move(why))); }

bool PostgresStore::Connect(std::string* error) {
    // Defaults that the URI may override: it is expanded in place of dbname.
    static constexpr const char* kKeywords[] = {
        "connect_timeout", "application_name",    "keepalives_idle",
        "keepalives_interval", "keepalives_count", "dbname", nullptr};
    const char* values[] = {"5", "kovra-server", "10", "5", "3", m_uri.c_str(), nullptr};
    m_conn = PQconnectdbParams(kKeywords, values, 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        Fail("cannot connect to PostgreSQL: " +
             std::string(m_conn ? PQerrorMessage(m_conn) : "out of memory"));
        if (error) *error = m_failure;
        Drop();
        return false;
    }
    // Notices (a shutdown's farewell among them) are not for the log.
    PQsetNoticeProcessor(m_conn, IgnoreNotice, nullptr);
    return true;
}

bool PostgresStore::Prepare(std::string* error) {
    for (const PreparedStatement& statement : kStatements) {
        if (!PQsendPrepare(m_conn, statement.name, statement.sql, 0, nullptr)) {
            Fail(PQerrorMessage(m_conn));
        } else if (Await()) {
            continue;
        }
        if (error) *error = "cannot prepare the statements: " + m_failure;
        Drop();
        return false;
    }
    return true;
}

void PostgresStore::Drop() {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

// Whether the server ended the connection while it was idle: a restart or a
// failover ends every connection, and the next statement should go to a new
// one rather than fail.
bool PostgresStore::PeerGone() {
    for (int i = 0; i < 4; ++i) {
        pollfd ready{PQsocket(m_conn), POLLIN, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n == 0) return false;
        if (n < 0) return errno != EINTR;
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) return true;
        while (PGnotify* notice = PQnotifies(m_conn)) PQfreemem(notice);
    }
    return false;
}

bool PostgresStore::Usable() {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK && !PeerGone()) return true;
    if (m_conn) Fail("the connection to PostgreSQL was lost: " + std::string(PQerrorMessage(m_conn)));
    Drop();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextConnect) return false;
    if (Connect(nullptr) && Prepare(nullptr)) return true;
    // Only a failed attempt waits: a connection found gone after it served
    // (a restart between two lookups) is replaced at once, however soon.
    m_nextConnect = now + kReconnectInterval;
    return false;
}

PostgresStore::Result PostgresStore::Await(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Result kept;
    for (;;) {
        while (PQisBusy(m_conn)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Whether the statement ran is unknown: it is not sent again.
                Fail("PostgreSQL did not answer within " + std::to_string(patience.count()) +
                     " ms");
                Drop();
                return nullptr;
            }
            pollfd ready{PQsocket(m_conn), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                Fail(std::string("cannot wait for PostgreSQL: ") + std::strerror(errno));
                Drop();
                return nullptr;
            }
            if (!PQconsumeInput(m_conn)) {
                Fail(PQerrorMessage(m_conn));
                Drop();
                return nullptr;
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result) break;
        const auto status = PQresultStatus(result);
        // The first failure is the one to tell.
        const bool failedBefore =
            kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
            PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
        if (!failedBefore && (!kept || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK))) {
            kept.reset(result);
        } else {
            PQclear(result);
        }
    }
    if (!kept) {
        Fail(PQerrorMessage(m_conn));
    } else if (const auto status = PQresultStatus(kept.get());
               status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail(PQresultErrorMessage(kept.get()));
        kept.reset();
    }
    if (!kept && PQstatus(m_conn) != CONNECTION_OK) Drop();
    return kept;
}

PostgresStore::Result PostgresStore::Query(const char* sql,
                                           std::initializer_list<std::string_view> params) {
    if (!m_conn) {
        Fail("not connected to PostgreSQL");
        return nullptr;
    }
    const Parameters values(params);
    // Without parameters the text may hold several statements (the schema).
    const int sent = values.Count() == 0
                         ? PQsendQuery(m_conn, sql)
                         : PQsendQueryParams(m_conn, sql, values.Count(), nullptr,
                                             values.values.data(), nullptr, nullptr, 0);
    if (!sent) {
        Fail(PQerrorMessage(m_conn));
        return nullptr;
    }
    return Await();
}

PostgresStore::Result PostgresStore::Run(Statement statement,
                                         std::initializer_list<std::string_view> params,
                                         std::chrono::milliseconds patience) {
    m_failure.clear();
    if (!Usable()) {
        if (m_failure.empty()) Fail("PostgreSQL cannot be reached");
        return nullptr;
    }
    const Parameters values(params);
    if (!PQsendQueryPrepared(m_conn, kStatements[statement].name, values.Count(),
                             values.values.data(), nullptr, nullptr, 0)) {
        Fail(PQerrorMessage(m_conn));
        Drop();
        return nullptr;
    }
    return Await(patience);
}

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

std::optional<DeviceRecord> PostgresStore::Device(std::string_view id, bool* failed) {
    const Result result = Run(kDevice, {id});
    if (failed) *failed = !result;
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    PGresult* row = result.get();
    DeviceRecord record;
    record.model = PQgetvalue(row, 0, 0);
    record.purchaseDate = PQgetvalue(row, 0, 1);
    record.purchaseCountry = PQgetvalue(row, 0, 2);
    record.warranty = PQgetvalue(row, 0, 3);
    record.activationLock = std::string_view(PQgetvalue(row, 0, 4)) != "0";
    return record;
}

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
        if (!PQgetisnull(row, 0, 2)) {
            DeviceRecord record;
            record.model = PQgetvalue(row, 0, 2);
            record.purchaseDate = PQgetvalue(row, 0, 3);
            record.purchaseCountry = PQgetvalue(row, 0, 4);
            record.warranty = PQgetvalue(row, 0, 5);
            record.activationLock = std::string_view(PQgetvalue(row, 0, 6)) != "0";
            result.record = std::move(record);
        }
        if (!PQgetisnull(row, 0, 0)) {
            if (!ReadSpent(row, result.spent)) Fail("unreadable credits");
            return result;
        }
        if (ReadRefusal(row, 7, result.spent)) return result;
    }
    return result;
}

std::optional<std::int64_t> PostgresStore::AddKey(std::string_view key, std::int64_t credits) {
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return std::nullopt;
    const Result result = Run(kAddKey, {digest, std::to_string(credits)});
    if (!result || PQntuples(result.get()) != 1) return std::nullopt;
    return Number(PQgetvalue(result.get(), 0, 0));
}

bool PostgresStore::RemoveKey(std::string_view key, bool* failed) {
    if (failed) *failed = true;
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return false;
    const Result result = Run(kRemoveKey, {digest});
    if (failed) *failed = !result;
    return result && std::string_view(PQcmdTuples(result.get())) != "0";
}

std::optional<std::int64_t> PostgresStore::Credits(std::string_view key) {
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return std::nullopt;
    const Result result = Run(kKeyCredits, {digest});
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    return Number(PQgetvalue(result.get(), 0, 0));
}

std::string PostgresStore::LastError() const { return m_failure; }

PostgresStore::Result PostgresStore::QueryNullable(
    const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    m_failure.clear();
    if (!Usable()) {
        if (m_failure.empty()) Fail("PostgreSQL cannot be reached");
        return nullptr;
    }
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    if (!PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        Fail(PQerrorMessage(m_conn));
        Drop();
        return nullptr;
    }
    return Await();
}

namespace {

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

const char* TableOf(ModelTable table) { return table == ModelTable::Tac ? "tac" : "serial_model"; }
const char* CodeColumnOf(ModelTable table) { return table == ModelTable::Tac ? "tac" : "code"; }

// COPY's text format: backslash, tab and line ends escaped.
void AppendCopyField(std::string& out, std::string_view value) {
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

}  // namespace

std::optional<KeyInfo> PostgresStore::AddKeyWithTerms(std::string_view key, std::int64_t credits,
                                                      const KeyTerms& terms) {
    const std::string digest = KeyDigest(key);
    if (digest.empty()) return std::nullopt;
    if (!QueryNullable("BEGIN", {})) return std::nullopt;
    std::optional<KeyInfo> info;
    if (Run(kAddKey, {digest, std::to_string(credits)}) &&
        QueryNullable(std::string(kTermsSql) + " WHERE key_digest = $1",
                      TermsParameters(digest, terms))) {
        const Result rows =
            QueryNullable(std::string(kKeyInfoSql) + " WHERE k.key_digest = $1", {digest});
        if (rows && PQntuples(rows.get()) == 1) info = ReadKeyInfo(rows.get(), 0);
    }
    if (!info || !QueryNullable("COMMIT", {})) {
        const std::string why = m_failure;
        if (m_conn) QueryNullable("ROLLBACK", {});
        m_failure = why.empty() ? "the key could not be read back" : why;
        return std::nullopt;
    }
    return info;
}

std::optional<bool> PostgresStore::SetKeyTerms(std::int64_t id, const KeyTerms& terms) {
    const Result result = QueryNullable(std::string(kTermsSql) + " WHERE id = $1",
                                        TermsParameters(std::to_string(id), terms));
    if (!result) return std::nullopt;
    return std::string_view(PQcmdTuples(result.get())) != "0";
}

std::optional<bool> PostgresStore::RemoveKeyById(std::int64_t id) {
    const Result result =
        QueryNullable("DELETE FROM query_key WHERE id = $1", {std::to_string(id)});
    if (!result) return std::nullopt;
    return std::string_view(PQcmdTuples(result.get())) != "0";
}

std::optional<std::vector<KeyInfo>> PostgresStore::ListKeys() {
    const Result rows = QueryNullable(std::string(kKeyInfoSql) + " ORDER BY k.id", {});
    if (!rows) return std::nullopt;
    std::vector<KeyInfo> keys;
    for (int i = 0; i < PQntuples(rows.get()); ++i) keys.push_back(ReadKeyInfo(rows.get(), i));
    return keys;
}

std::optional<std::vector<LedgerEntry>> PostgresStore::KeyHistory(std::int64_t id) {
    const Result rows = QueryNullable(
        "SELECT at, kind, day, credits FROM key_ledger WHERE key_id = $1 ORDER BY at DESC, kind",
        {std::to_string(id)});
    if (!rows) return std::nullopt;
    std::vector<LedgerEntry> entries;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        LedgerEntry entry{PQgetvalue(rows.get(), i, 0), PQgetvalue(rows.get(), i, 1),
                          PQgetvalue(rows.get(), i, 2), 0};
        entry.credits = Number(PQgetvalue(rows.get(), i, 3)).value_or(0);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<ImportCounts> PostgresStore::ImportModels(ModelTable table,
                                                        const std::vector<ModelRow>& rows) {
    // All rows in one COPY into a table of the transaction, then one
    // statement into the model table: seconds for a whole public TAC list,
    // where a statement per row would take minutes over a network.
    auto rollback = [this]() -> std::optional<ImportCounts> {
        const std::string why = m_failure;
        if (m_conn) QueryNullable("ROLLBACK", {});
        m_failure = why;
        return std::nullopt;
    };
    if (!QueryNullable("BEGIN", {}) ||
        !QueryNullable("CREATE TEMPORARY TABLE kovra_import (code TEXT, model TEXT) "
                       "ON COMMIT DROP",
                       {})) {
        return rollback();
    }
    if (!PQsendQuery(m_conn, "COPY kovra_import (code, model) FROM STDIN")) {
        Fail(PQerrorMessage(m_conn));
        return rollback();
    }
    Result copying(PQgetResult(m_conn));
    if (!copying || PQresultStatus(copying.get()) != PGRES_COPY_IN) {
        Fail(copying ? PQresultErrorMessage(copying.get()) : PQerrorMessage(m_conn));
        while (PGresult* rest = PQgetResult(m_conn)) PQclear(rest);
        return rollback();
    }
    std::string chunk;
    bool sent = true;
    for (std::size_t i = 0; sent && i < rows.size(); ++i) {
        AppendCopyField(chunk, rows[i].code);
        chunk += '\t';
        AppendCopyField(chunk, rows[i].model);
        chunk += '\n';
        if (chunk.size() >= 64 * 1024 || i + 1 == rows.size()) {
            sent = PQputCopyData(m_conn, chunk.data(), static_cast<int>(chunk.size())) == 1;
            chunk.clear();
        }
    }
    if (PQputCopyEnd(m_conn, sent ? nullptr : "cancelled") != 1 || !Await() || !sent) {
        if (m_failure.empty()) Fail(PQerrorMessage(m_conn));
        return rollback();
    }
    // A row the statement inserted has no xmax; one it updated has its own.
    const std::string merge =
        std::string("WITH merged AS (INSERT INTO ") + TableOf(table) + " (" + CodeColumnOf(table) +
        ", model) SELECT code, model FROM kovra_import ON CONFLICT (" + CodeColumnOf(table) +
        ") DO UPDATE SET model = excluded.model RETURNING (xmax = 0) AS added) "
        "SELECT count(*) FILTER (WHERE added), count(*) FILTER (WHERE NOT added) FROM merged";
    const Result merged = QueryNullable(merge, {});
    const Result count =
        merged ? QueryNullable(std::string("SELECT count(*) FROM ") + TableOf(table), {}) : nullptr;
    if (!count || PQntuples(count.get()) != 1 || PQntuples(merged.get()) != 1) return rollback();
    const auto added = Number(PQgetvalue(merged.get(), 0, 0));
    const auto replaced = Number(PQgetvalue(merged.get(), 0, 1));
    const auto rowsNow = Number(PQgetvalue(count.get(), 0, 0));
    if (!added || !replaced || !rowsNow) {
        Fail("cannot count the rows imported");
        return rollback();
    }
    if (!QueryNullable("COMMIT", {})) return rollback();
    return ImportCounts{*added, *replaced, *rowsNow};
}

std::optional<std::vector<ModelRow>> PostgresStore::ExportModels(ModelTable table) {
    const Result rows =
        QueryNullable(std::string("SELECT ") + CodeColumnOf(table) + ", model FROM " +
                          TableOf(table) + " ORDER BY " + CodeColumnOf(table) + " COLLATE \"C\"",
                      {});
    if (!rows) return std::nullopt;
    std::vector<ModelRow> out;
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        out.push_back({PQgetvalue(rows.get(), i, 0), PQgetvalue(rows.get(), i, 1)});
    }
    return out;
}

bool PostgresStore::Healthy(std::string* why, std::string* fault) {
    const Result result = Run(kHealth, {}, std::chrono::seconds(1));
    if (!result) {
        if (why) *why = m_failure.empty() ? "PostgreSQL cannot be reached" : m_failure;
        if (fault) *fault = "the database does not answer";
        return false;
    }
    return true;
}

}  // namespace kovra::server
