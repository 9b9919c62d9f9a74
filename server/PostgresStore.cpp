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

// A statement that gets no answer within this time is given up with its
// connection; the client waits up to 30 s.
constexpr auto kStatementPatience = std::chrono::seconds(10);
// A lost connection is tried again at most this often, by the call that
// needs it, so a database that comes back is used again within this time.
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

enum PostgresStore::Statement : int { kTac, kSerial, kDevice, kSpend, kKeyCredits, kAddKey, kRemoveKey };

namespace {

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
constexpr std::array<PreparedStatement, 7> kStatements{{
    {"kovra_tac", "SELECT model FROM tac WHERE tac = $1"},
    {"kovra_serial", "SELECT model FROM serial_model WHERE code = $1"},
    {"kovra_device",
     "SELECT model, purchase_date, purchase_country, warranty, activation_lock "
     "FROM device WHERE id = $1"},
    // One statement: servers spending from one key at once queue on its row,
    // and none sees a credit another has taken.
    {"kovra_spend",
     "UPDATE query_key SET credits = credits - 1 WHERE key_digest = $1 AND credits > 0 "
     "RETURNING credits"},
    {"kovra_key_credits", "SELECT credits FROM query_key WHERE key_digest = $1"},
    {"kovra_add_key",
     "INSERT INTO query_key (key_digest, credits) VALUES ($1, $2) ON CONFLICT (key_digest) "
     "DO UPDATE SET credits = query_key.credits + excluded.credits RETURNING credits"},
    {"kovra_remove_key", "DELETE FROM query_key WHERE key_digest = $1"},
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
                                                   std::string* error) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(uri));
    if (const std::string problem = ParseProblem(uri, &store->m_passwords); !problem.empty()) {
        if (error) *error = problem;
        return nullptr;
    }
    if (!store->Connect(error) || !store->Initialise(secretPath, error) ||
        !store->Prepare(error)) {
        return nullptr;
    }
    return store;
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
    m_nextConnect = now + kReconnectInterval;
    return Connect(nullptr) && Prepare(nullptr);
}

PostgresStore::Result PostgresStore::Await() {
    const auto deadline = std::chrono::steady_clock::now() + kStatementPatience;
    Result kept;
    for (;;) {
        while (PQisBusy(m_conn)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Whether the statement ran is unknown: it is not sent again.
                Fail("PostgreSQL did not answer within 10 s");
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
                                         std::initializer_list<std::string_view> params) {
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
    return Await();
}

bool PostgresStore::Initialise(const std::string& secretPath, std::string* error) {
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
    // make the others' secret wrong by starting with another one.
    m_secret = LoadDatabaseSecret(secretPath, stored, keysExist || !stored.empty(), &check, error);
    if (!m_secret) {
        Drop();
        return false;
    }
    if (stored != check &&
        !Query("INSERT INTO service_info (name, value) VALUES ('secret_check', $1) "
               "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
               {check})) {
        return fail("cannot record the key secret");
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
        const std::string demo = m_secret->Digest(kDemoKey);
        if (demo.empty() ||
            !Query("INSERT INTO query_key (key_digest, credits) VALUES ($1, $2)",
                   {demo, std::to_string(kDemoCredits)})) {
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

SpendResult PostgresStore::SpendCredit(std::string_view key) {
    SpendResult result;
    const std::string digest = m_secret->Digest(key);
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
            const auto left = Number(PQgetvalue(spent.get(), 0, 0));
            if (!left) {
                // Spent, but the count cannot be read: not an answer to give.
                Fail("unreadable credits");
                return result;
            }
            result.status = SpendStatus::Spent;
            result.creditsLeft = *left;
            return result;
        }
        const Result credits = Run(kKeyCredits, {digest});
        if (!credits) return result;
        if (PQntuples(credits.get()) == 0) {
            result.status = SpendStatus::UnknownKey;
            return result;
        }
        const auto left = Number(PQgetvalue(credits.get(), 0, 0));
        if (left && *left > 0) continue;
        result.status = SpendStatus::Exhausted;
        return result;
    }
    return result;
}

std::optional<std::int64_t> PostgresStore::AddKey(std::string_view key, std::int64_t credits) {
    const std::string digest = m_secret->Digest(key);
    if (digest.empty()) return std::nullopt;
    const Result result = Run(kAddKey, {digest, std::to_string(credits)});
    if (!result || PQntuples(result.get()) != 1) return std::nullopt;
    return Number(PQgetvalue(result.get(), 0, 0));
}

bool PostgresStore::RemoveKey(std::string_view key, bool* failed) {
    if (failed) *failed = true;
    const std::string digest = m_secret->Digest(key);
    if (digest.empty()) return false;
    const Result result = Run(kRemoveKey, {digest});
    if (failed) *failed = !result;
    return result && std::string_view(PQcmdTuples(result.get())) != "0";
}

std::optional<std::int64_t> PostgresStore::Credits(std::string_view key) {
    const std::string digest = m_secret->Digest(key);
    if (digest.empty()) return std::nullopt;
    const Result result = Run(kKeyCredits, {digest});
    if (!result || PQntuples(result.get()) == 0) return std::nullopt;
    return Number(PQgetvalue(result.get(), 0, 0));
}

std::string PostgresStore::LastError() const { return m_failure; }

}  // namespace kovra::server
