// SPDX-License-Identifier: GPL-3.0-or-later
// What an operator who sells paid lookups runs, on the SQLite file and on
// a PostgreSQL database alike, with real kovra-server processes: the key
// inventory after adds, spends and removals; end dates and daily limits;
// the ledger, whose sum must equal the credits under paid load with a
// server killed; /healthz and /metrics and who may ask them; model tables
// imported while lookups run, and bad files that change nothing; and a
// database of the previous release, whose keys keep their credits.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "KeySecret.h"
#include "PostgresCluster.h"
#include "SeedData.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "StoreTestSupport.h"

using namespace kovra::test;

namespace {

using Clock = std::chrono::steady_clock;

// The IMEI that every lookup sends unless it names another; the previous-release test also inserts
// a device row under this number by hand.
constexpr const char* kImei = "353325060000001";  // a seeded device
// The time allowed to each one-shot server run through RunToEnd, both the administration commands
// and the export.
constexpr auto kCommandBound = std::chrono::seconds(60);

// The rows an outside connection reads: columns joined by '|', rows by
// line ends, as psql -A -t prints them.
std::optional<std::string> SqliteRows(const std::string& db, const std::string& sql) {
    // READWRITE|CREATE means a path that does not exist yet becomes an empty database file rather
    // than an error.
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // The handle is closed even when the open fails, because SQLite can hand back a connection
        // that still has to be released.
        sqlite3_close(connection);
        return std::nullopt;
    }
    // Waits up to 5000 ms on another process's lock. Without it, a read made while a running
    // server writes would fail at once with SQLITE_BUSY and return nullopt.
    sqlite3_busy_timeout(connection, 5000);
    std::string out;
    char* error = nullptr;
    // sqlite3_exec runs every statement in the text in turn and calls the lambda once per result
    // row. Rows from several SELECTs therefore all land in the same string.
    const int rc = sqlite3_exec(
        connection, sql.c_str(),
        [](void* text, int columns, char** values, char**) {
            auto& rows = *static_cast<std::string*>(text);
            // The separator goes before each row after the first, so there is no trailing line
            // end. A single value such as "12" can then be read with std::stoll as it is.
            if (!rows.empty()) rows += '\n';
            for (int i = 0; i < columns; ++i) {
                // A NULL column becomes an empty field, so a row (12, NULL) reads "12|".
                rows += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
            }
            // Returning nonzero here would stop sqlite3_exec with SQLITE_ABORT; 0 reads every row.
            return 0;
        },
        &out, &error);
    // The error text is freed unread; a failure is reported only as nullopt.
    sqlite3_free(error);
    sqlite3_close(connection);
    // A failing statement discards any rows already collected, so the caller sees either every row
    // or nothing.
    if (rc != SQLITE_OK) return std::nullopt;
    return out;
}

// One database of either kind with its key secret, and kovra-server runs on it.
// A PostgreSQL database is one of the ctest run's cluster, or, for a test
// that stops PostgreSQL, of a cluster of its own.
class Store {
public:
    // For PostgreSQL the secret file is written into the temp directory with owner-only mode. For
    // SQLite nothing is written here: Secret() names the path that KeySecret::PathFor derives from
    // the database file.
    Store(bool postgres, bool ownCluster) : m_postgres(postgres) {
        if (postgres) {
            // shared is the negation of ownCluster, so only the outage tests get a cluster they
            // may stop without disturbing other tests.
            m_cluster =
                std::make_unique<PostgresCluster>(PostgresClusterOptions{.shared = !ownCluster});
            std::ofstream(m_secret) << "00112233445566778899aabbccddeeff"
                                       "00112233445566778899aabbccddeeff\n";
            ::chmod(m_secret.c_str(), 0600);
        }
    }

    // A SQLite store is always ready; a PostgreSQL one only once its cluster runs. SetUp skips the
    // test otherwise.
    bool Ready() const { return !m_postgres || m_cluster->Running(); }
    std::string Problem() const { return m_cluster ? m_cluster->Problem() : std::string(); }
    bool Postgres() const { return m_postgres; }
    PostgresCluster& Cluster() { return *m_cluster; }
    const TempDir& Dir() const { return m_dir; }

    // A connection URI for PostgreSQL, or kovra.db inside this store's own temp directory.
    std::string Db() const { return m_postgres ? m_cluster->Uri() : m_dir.File("kovra.db"); }
    std::string Secret() const {
        return m_postgres ? m_secret : kovra::server::KeySecret::PathFor(Db());
    }
    // SQLite passes only --db; PostgreSQL also passes the secret file written in the constructor.
    std::vector<std::string> DbArgs() const {
        std::vector<std::string> args{"--db", Db()};
        if (m_postgres) args.insert(args.end(), {"--secret-file", m_secret});
        return args;
    }

    // The database arguments go after the caller's own, and args is taken by value, so the
    // caller's vector is left as it was.
    RunOutcome Run(std::vector<std::string> args) const {
        const auto db = DbArgs();
        args.insert(args.end(), db.begin(), db.end());
        return RunToEnd(KOVRA_SERVER_EXE, args, {}, kCommandBound);
    }

    // Administration expected to succeed.
    std::string Admin(std::vector<std::string> args) const {
        // EXPECT rather than ASSERT, so a failed command is recorded but the output still goes
        // back and the test carries on.
        const RunOutcome outcome = Run(args);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return outcome.output;
    }

    // --add-key, and the id it printed.
    std::int64_t AddKey(const std::string& key, std::int64_t credits,
                        std::vector<std::string> more = {}) const {
        // Adding a key text that already exists tops that key up under the same id, as
        // ListsKeysAfterAddsSpendsAndRemovals expects.
        std::vector<std::string> args{"--add-key", key, "--credits", std::to_string(credits)};
        args.insert(args.end(), more.begin(), more.end());
        const std::string output = Admin(args);
        std::smatch match;
        // The id is read from the "Key id: N" line. When that line is missing, the failure is
        // recorded and 0 is returned.
        if (!std::regex_search(output, match, std::regex("Key id: (\\d+)"))) {
            ADD_FAILURE() << output;
            return 0;
        }
        return std::stoll(match[1]);
    }

    std::unique_ptr<ServerProcess> StartServer(std::vector<std::string> more = {},
                                               const ChildOptions& options = {}) const {
        // Db() is passed separately to ServerProcess, so only the secret file is appended here,
        // and only for PostgreSQL.
        if (m_postgres) more.insert(more.end(), {"--secret-file", m_secret});
        auto server = std::make_unique<ServerProcess>(KOVRA_SERVER_EXE, Db(), more, options);
        // The server is returned even when it is not listening, so the caller still holds its log.
        EXPECT_TRUE(server->Listening()) << server->Log();
        return server;
    }

    // Through an outside connection: psql, or a sqlite3 connection of the test.
    std::string Sql(const std::string& sql) {
        // psql for PostgreSQL, or a separate sqlite3 connection, never the server under test. An
        // error is recorded and yields an empty string.
        const auto rows = m_postgres ? m_cluster->Sql(sql) : SqliteRows(Db(), sql);
        if (!rows) ADD_FAILURE() << "cannot run " << sql << ": " << Problem();
        return rows.value_or("");
    }

    std::int64_t Credits(std::int64_t id) {
        const std::string rows =
            Sql("SELECT credits FROM query_key WHERE id = " + std::to_string(id));
        // -1 when the row is gone, as it is for a removed key.
        return rows.empty() ? -1 : std::stoll(rows);
    }
    // The credits less the ledger's sum, read at one moment.
    std::int64_t LedgerGap(std::int64_t id) {
        const std::string key = std::to_string(id);
        return std::stoll(Sql("SELECT (SELECT credits FROM query_key WHERE id = " + key +
                              ") - (SELECT sum(credits) FROM key_ledger WHERE key_id = " + key +
                              ")"));
    }
    // coalesce makes a key without ledger rows sum to 0 rather than NULL.
    std::int64_t LedgerSum(std::int64_t id) {
        return std::stoll(Sql("SELECT coalesce(sum(credits), 0) FROM key_ledger WHERE key_id = " +
                              std::to_string(id)));
    }

private:
    bool m_postgres;
    TempDir m_dir{"kovra-inventory"};
    // Initialised from m_dir, which is declared above, so the directory exists before the file
    // name is formed.
    std::string m_secret = m_dir.File("kovra.secret");
    std::unique_ptr<PostgresCluster> m_cluster;
};

// One store kind per instantiation; name becomes the test-name suffix and is what PrintTo shows.
struct StoreKind {
    const char* name;
    bool postgres;
};

// gtest's printing hook, so a failing case shows "Sqlite" or "Postgres" instead of raw bytes.
void PrintTo(const StoreKind& kind, std::ostream* os) { *os << kind.name; }

class KeyInventory : public testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        // A fresh Store for each test, so every test starts with its own directory and database.
        store = std::make_unique<Store>(GetParam().postgres, OwnCluster());
        if (!store->Ready()) GTEST_SKIP() << "no PostgreSQL cluster: " << store->Problem();
    }
    // Called from SetUp, not from the constructor, so the override in KeyInventoryOutage takes
    // effect.
    virtual bool OwnCluster() const { return false; }
    std::unique_ptr<Store> store;
};

// The tests that stop PostgreSQL midway.
class KeyInventoryOutage : public KeyInventory {
protected:
    // These tests stop their PostgreSQL, so they must not use the cluster shared by the run.
    bool OwnCluster() const override { return true; }
};

CallResult Lookup(const std::string& endpoint, const std::string& key,
                  const std::string& str = kImei) {
    // Only the key and the IMEI vary between calls; every other argument is fixed.
    return CallService(endpoint, str, key, std::string("1.0"), std::nullopt, 10);
}

// The value of one line of --list-keys --format json for the key id.
std::string JsonLineOf(const std::string& output, std::int64_t id) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // The prefix includes the comma after the id, so asking for id 1 does not match the line
        // of id 12. An id without a line gives an empty string.
        if (line.starts_with("{\"id\":" + std::to_string(id) + ",")) return line;
    }
    return {};
}

TEST_P(KeyInventory, ListsKeysAfterAddsSpendsAndRemovals) {
    const std::int64_t shop =
        store->AddKey("SHOP-A", 10, {"--label", "维修店 A", "--daily-limit", "50"});
    const std::int64_t gone = store->AddKey("SHOP-B", 4);
    const std::int64_t byId = store->AddKey("SHOP-C", 2, {"--expires", "2999-12-31"});
    EXPECT_NE(shop, gone);
    EXPECT_NE(gone, byId);
    // Adding SHOP-A again tops up the same row, to 15 credits.
    EXPECT_EQ(store->AddKey("SHOP-A", 5), shop);  // topped up: the same key

    auto server = store->StartServer();
    // Three paid lookups leave 15 - 3 = 12 credits, which the list checks below.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "SHOP-A").result));
    store->Admin({"--remove-key", "SHOP-B"});
    // "never" clears the end date, which the list then shows as null.
    store->Admin({"--set-key", std::to_string(byId), "--label", "店 C", "--expires", "never"});

    const std::string json = store->Admin({"--list-keys", "--format", "json"});
    const std::string line = JsonLineOf(json, shop);
    // credits 12 and spent_today 3 come from the adds and spends above; spent_30_days equals
    // spent_today because every spend was today.
    EXPECT_NE(
        line.find("\"label\":\"维修店 A\",\"credits\":12,\"spent_today\":3,\"spent_30_days\":3"),
        std::string::npos)
        << json;
    EXPECT_NE(line.find("\"daily_limit\":50"), std::string::npos) << line;
    // After the spends, last_used must hold a value, not null.
    EXPECT_EQ(line.find("\"last_used\":null"), std::string::npos) << line;
    // The removed key no longer appears in the list at all.
    EXPECT_TRUE(JsonLineOf(json, gone).empty()) << json;
    EXPECT_NE(JsonLineOf(json, byId).find("\"label\":\"店 C\",\"credits\":2"), std::string::npos)
        << json;
    EXPECT_NE(JsonLineOf(json, byId).find("\"expires\":null"), std::string::npos) << json;
    // No key, not even a part of one, in any output.
    EXPECT_EQ(json.find("SHOP-"), std::string::npos);

    store->Admin({"--remove-key-id", std::to_string(byId)});
    const std::string text = store->Admin({"--list-keys"});
    EXPECT_NE(text.find("维修店 A"), std::string::npos) << text;
    EXPECT_EQ(text.find("店 C"), std::string::npos) << text;
    // Removing an id that is already gone exits with status 1.
    EXPECT_EQ(store->Run({"--remove-key-id", std::to_string(byId)}).status, 1);

    // The history: newest first, and it adds up to the credits.
    const std::string history =
        store->Admin({"--key-history", std::to_string(shop), "--format", "json"});
    EXPECT_TRUE(history.starts_with("{\"at\":")) << history;
    EXPECT_NE(history.find("\"kind\":\"spent\",\"credits\":-3"), std::string::npos) << history;
    EXPECT_NE(history.find("\"kind\":\"added\",\"credits\":5"), std::string::npos) << history;
    EXPECT_NE(history.find("\"kind\":\"added\",\"credits\":10"), std::string::npos) << history;
    EXPECT_NE(store->Admin({"--key-history", std::to_string(shop)}).find("Credits now: 12"),
              std::string::npos);
    // A removed key reads -1 credits, and max turns that into 0. Its ledger, with the removal
    // entry, must also sum to 0.
    for (std::int64_t id : {shop, gone, byId}) {
        EXPECT_EQ(store->LedgerSum(id), std::max<std::int64_t>(store->Credits(id), 0)) << id;
    }
    // The removed key keeps a history, which ends with its removal.
    EXPECT_NE(store->Admin({"--key-history", std::to_string(gone)}).find("key removed"),
              std::string::npos);
    // Credits taken by hand, from outside any server, are in the ledger too.
    store->Sql("UPDATE query_key SET credits = credits - 2 WHERE id = " + std::to_string(shop));
    EXPECT_EQ(store->LedgerGap(shop), 0);
    EXPECT_EQ(store->Credits(shop), 10);
    // The server is stopped only at the end, after all the store checks, and must exit with 0.
    EXPECT_EQ(server->Stop(), 0) << server->Log();
}

TEST_P(KeyInventory, EndDatesAndDailyLimitsRefuseAndSpendNothing) {
    // An end date already past: lookups are refused and the key's credits stay at 5.
    const std::int64_t expired = store->AddKey("OLD-KEY", 5, {"--expires", "2020-01-01"});
    const std::int64_t limited = store->AddKey("DAY-KEY", 5, {"--daily-limit", "2"});
    auto server = store->StartServer();

    const CallResult late = Lookup(server->Endpoint(), "OLD-KEY");
    ASSERT_TRUE(late.result) << late.fault;
    // The refusal still carries the model line, so the caller gets the free part of the answer.
    EXPECT_NE(late.result->find("查询密钥已过期"), std::string::npos) << *late.result;
    EXPECT_NE(late.result->find("型号: "), std::string::npos) << *late.result;
    EXPECT_EQ(store->Credits(expired), 5);

    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "DAY-KEY").result));
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "DAY-KEY").result));
    const CallResult third = Lookup(server->Endpoint(), "DAY-KEY");
    ASSERT_TRUE(third.result) << third.fault;
    // Two paid lookups reach the limit of 2; the third is refused and spends nothing, so credits
    // are 5 - 2 = 3.
    EXPECT_NE(third.result->find("查询密钥今日次数已用完（每日 2 次）"), std::string::npos)
        << *third.result;
    EXPECT_EQ(store->Credits(limited), 3);

    // Midnight (UTC) passes: a key's open day, held in its row, is closed
    // into the ledger and the row counts another day.
    store->Sql("UPDATE query_key SET spent_day = '2000-01-01', spent_today = 0");
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "DAY-KEY").result));
    EXPECT_EQ(store->Credits(limited), 2);

    // The operator lifts both, with servers running.
    store->Admin({"--set-key", std::to_string(expired), "--expires", "never"});
    store->Admin({"--set-key", std::to_string(limited), "--daily-limit", "none"});
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "OLD-KEY").result));
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "DAY-KEY").result));
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "DAY-KEY").result));
    // OLD-KEY spends one, 5 - 1 = 4; DAY-KEY spends two more, 2 - 2 = 0.
    EXPECT_EQ(store->Credits(expired), 4);
    EXPECT_EQ(store->Credits(limited), 0);
    for (std::int64_t id : {expired, limited}) EXPECT_EQ(store->LedgerSum(id), store->Credits(id));

    EXPECT_EQ(server->Stop(), 0);
    // The log names each refusal by its outcome.
    EXPECT_NE(server->Log().find(" imei key-expired"), std::string::npos) << server->Log();
    EXPECT_NE(server->Log().find(" imei key-daily-limit"), std::string::npos) << server->Log();
}

TEST_P(KeyInventory, TheLedgerSumsToTheCreditsUnderLoadWithAServerKilled) {
    // Far more credits than the load can spend, so the key never runs dry and every call should be
    // paid.
    constexpr std::int64_t kGiven = 1'000'000;
    const std::int64_t id = store->AddKey("LOAD-KEY", kGiven);
    auto first = store->StartServer();
    auto second = store->StartServer();
    PaidLoad load("LOAD-KEY", 8);
    load.AddEndpoint(first->Endpoint());
    load.AddEndpoint(second->Endpoint());
    // Waits until the load has made at least this many paid calls, or 20 seconds pass. A timeout
    // does not fail here; the count checks at the end catch a shortfall.
    const auto until = [&](long paid) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (load.Paid() < paid && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    until(200);
    // A top-up from another process while both servers spend, so adds and spends race on the same
    // row.
    store->Admin({"--add-key", "LOAD-KEY", "--credits", "1000"});
    until(400);
    // SIGKILL allows no orderly shutdown: whatever the killed server had in flight must still
    // leave credits and ledger in step.
    first->Child().Signal(SIGKILL);
    EXPECT_NE(first->Child().Wait(), 0);
    // Later calls go only to the surviving server.
    load.RemoveEndpoint(first->Endpoint());
    until(600);
    // At any moment, not only at the end.
    EXPECT_EQ(store->LedgerGap(id), 0);
    load.Stop();
    EXPECT_EQ(second->Stop(), 0) << second->Log();

    // Everything the key has lost: for example 1,001,000 given less 1,000,412 left means 588
    // spent.
    const std::int64_t spent = kGiven + 1000 - store->Credits(id);
    EXPECT_GE(spent, load.Paid());
    // A failed call may still have spent, such as one whose server was killed before it answered.
    // So spent lies between the paid count and paid plus failed.
    EXPECT_LE(spent, load.Paid() + load.Failed()) << load.LastFailure();
    EXPECT_EQ(store->LedgerSum(id), store->Credits(id));
    // The spend entries alone, negated, must come to the same number, compared as the text the
    // query prints.
    EXPECT_EQ(store->Sql("SELECT -sum(credits) FROM key_ledger WHERE kind = 'spent' AND key_id = " +
                         std::to_string(id)),
              std::to_string(spent));
}

// Raw HTTP from a given loopback address.
std::string Get(int port, const std::string& path, const char* from = "127.0.0.1") {
    // LoopbackClient sends from the given loopback address, which is what --admin-allow judges.
    LoopbackClient client(port, from);
    std::string answer;
    if (!client.Connected() ||
        !client.Send("GET " + path + " HTTP/1.1\r\nHost: kovra\r\nConnection: close\r\n\r\n") ||
        !client.ReadToEnd(answer, 10)) {
        ADD_FAILURE() << "no answer to GET " << path;
    }
    return answer;
}

std::string Body(const std::string& answer) {
    const auto blank = answer.find("\r\n\r\n");
    // Everything after the first blank line; an empty string when there is none.
    return blank == std::string::npos ? std::string() : answer.substr(blank + 4);
}

// The value of a sample ("name{labels}") in a /metrics page; 0 when absent.
double Sample(const std::string& page, const std::string& sample) {
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        // The name must be followed by a space, so "x_total" does not match a line for
        // "x_total_sum". "kovra_paid_lookups_total 2" gives 2.
        if (line.starts_with(sample + " ")) return std::stod(line.substr(sample.size() + 1));
    }
    return 0;
}

// What promtool would say of the page's form, checked here where it is not
// installed: comments, then "name{labels} value" lines, each family typed.
std::string FormatProblem(const std::string& page) {
    // With promtool on the PATH, its verdict is used; its output is returned as the problem.
    if (const std::string promtool = FindProgram("promtool"); !promtool.empty()) {
        const RunOutcome checked = RunToEnd(promtool, {"check", "metrics"}, {.input = page});
        return checked.status == 0 ? std::string() : checked.output;
    }
    // A name, optional labels whose values hold no quote or backslash, and a numeric value. Label
    // values such as "+Inf" pass; values such as NaN do not.
    const std::regex sample(
        R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-z_]+="[^"\\]*"(,[a-z_]+="[^"\\]*")*\})? -?[0-9.e+]+$)");
    // Only the three types the page is expected to use are accepted.
    const std::regex type(R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram)$)");
    std::set<std::string> typed;
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_match(line, match, type)) {
            typed.insert(match[1]);
        } else if (line.starts_with("# HELP ")) {
        } else if (std::regex_match(line, match, sample)) {
            std::string family = match[1];
            for (const char* suffix : {"_bucket", "_sum", "_count"}) {
                // A histogram's series carry suffixes, so an untyped
                // kovra_lookup_duration_seconds_bucket is checked against
                // kovra_lookup_duration_seconds. A name typed as it stands keeps its suffix.
                if (!typed.count(family) && family.ends_with(suffix)) {
                    family.resize(family.size() - std::strlen(suffix));
                }
            }
            // Its TYPE must come before the first sample of a family.
            if (!typed.count(family)) return "no TYPE before " + line;
        } else {
            // Anything else fails, a blank line included.
            return "not a metrics line: " + line;
        }
    }
    return {};
}

TEST_P(KeyInventory, MetricsCountAKnownSequenceAndOnlyAllowedPeersMayAsk) {
    store->AddKey("METRIC-KEY", 2);
    // 127.0.0.1 is the loopback, allowed by default; 127.0.0.2 only when named.
    auto server = store->StartServer({"--admin-allow", "127.0.0.2/32", "--admin-allow", "::1"});
    const int port = server->Port();
    EXPECT_EQ(HttpStatus(Get(port, "/metrics", "127.0.0.1")), 404);
    EXPECT_EQ(HttpStatus(Get(port, "/healthz", "127.0.0.1")), 404);
    EXPECT_EQ(HttpStatus(Get(port, "/metricsx", "127.0.0.2")), 404);
    const std::string health = Get(port, "/healthz", "127.0.0.2");
    EXPECT_EQ(HttpStatus(health), 200) << health;
    EXPECT_EQ(Body(health), "ok\n");

    // A snapshot before the lookups. The checks below compare differences, so counts from startup
    // or from this scrape do not matter.
    const std::string before = Body(Get(port, "/metrics", "127.0.0.2"));
    EXPECT_EQ(FormatProblem(before), "") << before;
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "METRIC-KEY").result));
    EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), "METRIC-KEY").result));
    // The third lookup finds the two credits spent. An unknown key and an empty key follow, the
    // empty one counting as answered.
    EXPECT_TRUE(Lookup(server->Endpoint(), "METRIC-KEY").result);  // exhausted
    EXPECT_TRUE(Lookup(server->Endpoint(), "NO-SUCH-KEY").result);
    EXPECT_TRUE(Lookup(server->Endpoint(), "").result);
    // A query string after the path still reaches /metrics.
    const std::string page = Get(port, "/metrics?x=1", "127.0.0.2");
    EXPECT_EQ(HttpStatus(page), 200);
    EXPECT_NE(page.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << page;
    const std::string after = Body(page);
    EXPECT_EQ(FormatProblem(after), "") << after;
    auto moved = [&](const std::string& sample) {
        return Sample(after, sample) - Sample(before, sample);
    };
    EXPECT_EQ(moved("kovra_lookups_total{outcome=\"paid\"}"), 2);
    EXPECT_EQ(moved("kovra_lookups_total{outcome=\"key-exhausted\"}"), 1);
    EXPECT_EQ(moved("kovra_lookups_total{outcome=\"key-invalid\"}"), 1);
    EXPECT_EQ(moved("kovra_lookups_total{outcome=\"answered\"}"), 1);
    EXPECT_EQ(moved("kovra_paid_lookups_total"), 2);
    EXPECT_EQ(moved("kovra_credits_spent_total"), 2);
    // Five lookups in all, 2 paid + 1 exhausted + 1 invalid + 1 answered, each timed once.
    EXPECT_EQ(moved("kovra_lookup_duration_seconds_count"), 5);
    EXPECT_EQ(moved("kovra_lookup_duration_seconds_bucket{le=\"+Inf\"}"), 5);
    // At least the connection of this scrape is open while the page is built.
    EXPECT_GE(Sample(after, "kovra_open_connections"), 1);  // the scrape's own
    EXPECT_EQ(Sample(after, std::string("kovra_store_info{kind=\"") +
                                (store->Postgres() ? "postgresql" : "sqlite") + "\"}"),
              1);
    // A Unix time in seconds, so it must be well above zero.
    EXPECT_GT(Sample(after, "process_start_time_seconds"), 1.7e9);
    EXPECT_EQ(moved("kovra_database_failures_total"), 0);
    // The scrapes are not lookups and wrote nothing, as the description says.
    EXPECT_EQ(moved("kovra_lookups_total{outcome=\"http-404\"}"), 0);
    const auto help = after.find("# HELP kovra_lookups_total ");
    ASSERT_NE(help, std::string::npos);
    const std::string described = after.substr(help, after.find('\n', help) - help);
    // The help line of the lookup counter must state what it counts and what it leaves out.
    for (const char* says : {"Requests a worker answered", "not GET /healthz or /metrics", "408"}) {
        EXPECT_NE(described.find(says), std::string::npos) << described;
    }
    EXPECT_EQ(server->Stop(), 0);
    // Health checks leave no trace in the server's log.
    EXPECT_EQ(server->Log().find("healthz"), std::string::npos) << server->Log();
}

// Who the server runs as for the unreadable file: an ordinary user, for
// whom modes count.
std::optional<ChildOptions> OrdinaryUser() {
    ChildOptions options;
    // A non-root user is already bound by file modes and runs the server as itself.
    if (::geteuid() != 0) return options;
    // Root ignores modes, so chmod 0 would not lock it out. The server runs as nobody instead, or
    // the test is skipped when there is no such user.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
    return options;
}

TEST_P(KeyInventoryOutage, HealthFailsWhileTheDatabaseCannotBeUsedAndComesBack) {
    std::unique_ptr<ServerProcess> server;
    std::string exe = KOVRA_SERVER_EXE;
    if (store->Postgres()) {
        // PostgreSQL needs nothing special: the outage is made by stopping its own cluster.
        server = store->StartServer();
    } else {
        const auto user = OrdinaryUser();
        if (!user) GTEST_SKIP() << "running as root and there is no user nobody to run as";
        // The file and its secret must exist before they can be handed to the other user.
        store->Admin({"--list-keys"});  // creates the file and its secret
        if (user->uid) {
            for (const std::string& path :
                 {store->Dir().Path().string(), store->Db(), store->Secret()}) {
                // The directory too, as SQLite also creates files beside the database.
                ASSERT_EQ(::chown(path.c_str(), *user->uid, user->gid), 0) << path;
            }
            // A copy in the handed-over directory, mode 0755, so the other user runs a binary it
            // can reach.
            const auto copy = store->Dir().Path() / "kovra-server";
            std::filesystem::copy_file(KOVRA_SERVER_EXE, copy);
            std::filesystem::permissions(copy, std::filesystem::perms(0755));
            exe = copy.string();
        }
        ChildOptions options = *user;
        options.workingDirectory = store->Dir().Path();
        // Built directly rather than through StartServer, to pass the user and working directory.
        server =
            std::make_unique<ServerProcess>(exe, store->Db(), std::vector<std::string>{}, options);
        ASSERT_TRUE(server->Listening()) << server->Log();
    }
    const int port = server->Port();
    // Healthy before the outage, so a 503 below comes from the outage and nothing else.
    EXPECT_EQ(HttpStatus(Get(port, "/healthz")), 200);

    if (store->Postgres()) {
        ASSERT_TRUE(store->Cluster().Stop());
    } else {
        // Mode 0 takes reading and writing away from the non-root server.
        ASSERT_EQ(::chmod(store->Db().c_str(), 0), 0);
    }
    const std::string down = Get(port, "/healthz");
    EXPECT_EQ(HttpStatus(down), 503) << down;
    EXPECT_NE(Body(down).find("unavailable: "), std::string::npos) << down;
    // The fault is named; where it lies is for the operator's log alone.
    if (store->Postgres()) {
        // The answer must not reveal the database password.
        EXPECT_EQ(down.find(store->Cluster().Password()), std::string::npos);
        EXPECT_EQ(Body(down), "unavailable: the database does not answer\n");
        ASSERT_TRUE(store->Cluster().Start());
    } else {
        EXPECT_EQ(Body(down), "unavailable: the database file cannot be read and written\n");
        // The path appears only in the log, never in the answer.
        EXPECT_EQ(down.find(store->Dir().Path().string()), std::string::npos) << down;
        // The log line may come just after the answer: waited for, within a bound.
        const std::string logged = "database failure: the database file " + store->Db();
        // Polls the log every 20 ms for up to 10 seconds.
        for (const auto end = Clock::now() + std::chrono::seconds(10);
             server->Log().find(logged) == std::string::npos && Clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(server->Log().find(logged), std::string::npos) << server->Log();
        // Mode restored, so the server can reconnect below.
        ASSERT_EQ(::chmod(store->Db().c_str(), 0600), 0);
    }
    // Back within the reconnect interval.
    int status = 0;
    // Polls every 100 ms for up to 10 seconds; status keeps the last answer for the check.
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        if ((status = HttpStatus(Get(port, "/healthz"))) == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(server->Stop(), 0) << server->Log();
}

// A valid IMEI of the TAC: 6 more digits and the check digit.
std::string ImeiOf(const std::string& tac) {
    // Fourteen digits: the TAC followed by six fixed ones.
    std::string body = tac + "000001";
    int sum = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        int digit = body[i] - '0';
        // Every second digit is doubled, with 9 taken off when it passes 9. For 99123456000001 the
        // sum is 44, so the check digit is 6.
        if (i % 2 == 1) digit = digit * 2 > 9 ? digit * 2 - 9 : digit * 2;
        sum += digit;
    }
    // The outer % 10 turns a sum that is already a multiple of ten into check digit 0, not 10.
    return body + std::to_string((10 - sum % 10) % 10);
}

TEST_P(KeyInventory, ALargeTacListIsImportedWhileLookupsRun) {
    const std::string csv = store->Dir().File("tac.csv");
    {
        std::ofstream out(csv);
        out << "tac,model\n";
        for (int i = 0; i < 200'000; ++i) {
            char tac[16];
            // "99" and six digits of the index, so i = 7 gives 99000007; every TAC is distinct.
            std::snprintf(tac, sizeof tac, "99%06d", i);
            if (i % 7 == 0) {
                // Every seventh model holds doubled quotes and a comma inside a quoted field. Row
                // 7 reads Phone 7 "Pro", 5G.
                out << tac << ",\"Phone " << i << " \"\"Pro\"\", 5G\"\n";
            } else {
                out << tac << ",Phone " << i << "\n";
            }
        }
        // The 200,001st row, which the import's row count must include.
        out << "01332700,\"iPhone 5 (A1428), renamed\"\n";
    }
    store->AddKey("IMPORT-KEY", 1'000'000);
    auto server = store->StartServer();
    PaidLoad load("IMPORT-KEY", 4);
    load.AddEndpoint(server->Endpoint());
    // The import runs while the paid load keeps calling the server.
    const RunOutcome imported = store->Run({"--import-tac", csv});
    const long paidDuring = load.Paid();
    load.Stop();
    EXPECT_EQ(imported.status, 0) << imported.output;
    EXPECT_NE(imported.output.find("200001 rows"), std::string::npos) << imported.output;
    // Not one lookup may fail during the import.
    EXPECT_EQ(load.Failed(), 0) << load.LastFailure();
    EXPECT_GT(paidDuring, 0);

    // An empty key still gets the model, here for TAC 99123456, from the new import.
    const CallResult fresh = Lookup(server->Endpoint(), "", ImeiOf("99123456"));
    ASSERT_TRUE(fresh.result) << fresh.fault;
    EXPECT_NE(fresh.result->find("型号: Phone 123456"), std::string::npos) << *fresh.result;
    const CallResult renamed = Lookup(server->Endpoint(), "", ImeiOf("01332700"));
    ASSERT_TRUE(renamed.result);
    EXPECT_NE(renamed.result->find("型号: iPhone 5 (A1428), renamed"), std::string::npos);

    const RunOutcome exported = RunToEnd(
        KOVRA_SERVER_EXE,
        [&] {
            auto args = store->DbArgs();
            args.insert(args.begin(), "--export-tac");
            return args;
        }(),
        {.output = ChildOutput::Separate}, kCommandBound);
    EXPECT_EQ(exported.status, 0);
    EXPECT_TRUE(exported.output.starts_with("tac,model\n")) << exported.output.substr(0, 200);
    // Row 7 must come back with the same CSV quoting it went in with.
    EXPECT_NE(exported.output.find("\n99000007,\"Phone 7 \"\"Pro\"\", 5G\"\n"), std::string::npos);
    EXPECT_NE(exported.output.find("\n01332700,\"iPhone 5 (A1428), renamed\"\n"),
              std::string::npos);
    EXPECT_EQ(server->Stop(), 0);
}

// One bad import: serials picks --import-serial-models, contents nullptr means a long-model file
// built in the loop, says is the expected message.
struct BadFile {
    const char* name;
    bool serials;
    const char* contents;
    const char* says;
};

TEST_P(KeyInventory, ABadFileIsRefusedWholeWithItsLineAndChangesNothing) {
    static constexpr BadFile kBad[] = {
        {"ColumnCount", false, "tac,model\n12345678,A\n23456789,B,C\n", "line 3: it has 3 columns"},
        {"ShortTac", false, "12345678,A\n1234567,B\n",
         "line 2: the TAC \"1234567\" is not 8 digits"},
        {"LettersInTac", false, "1234567X,B\n", "line 1: the TAC \"1234567X\" is not 8 digits"},
        {"LongModel", false, nullptr, "line 2: the model is longer than 128 characters"},
        {"NotUtf8", false, "12345678,A\n23456789,\xC3\x28\n", "line 2: the line is not UTF-8"},
        {"TwiceTheSameTac", false, "12345678,A\n12345678,B\n",
         "line 2: the TAC 12345678 is already on line 1"},
        {"BadCode", true, "code,model\nAB,x\n", "line 2: the code \"AB\" is not 3 or 4 letters"},
        {"CodeWithAPunctuation", true, "A-B4,x\n", "line 1: the code \"A-B4\" is not 3 or 4"},
    };
    // Creates the database, so both tables exist for the snapshot.
    store->Admin({"--list-keys"});  // the database, made
    // Row count and highest model of both tables, so any row added or changed by a refused import
    // alters the text.
    const std::string before = store->Sql("SELECT count(*), max(model) FROM tac") + "/" +
                               store->Sql("SELECT count(*), max(model) FROM serial_model");
    for (const BadFile& bad : kBad) {
        SCOPED_TRACE(bad.name);
        const std::string path = store->Dir().File(std::string(bad.name) + ".csv");
        {
            // Binary mode writes the bytes of each case exactly as given.
            std::ofstream out(path, std::ios::binary);
            if (bad.contents) {
                out << bad.contents;
            } else {
                // 129 characters, one more than the 128 allowed.
                out << "12345678,fine\n23456789," << std::string(129, 'x') << "\n";
            }
        }
        const RunOutcome outcome =
            store->Run({bad.serials ? "--import-serial-models" : "--import-tac", path});
        // Each case must exit with status 1, name its line and cause, and say that nothing was
        // changed.
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(bad.says), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("nothing was changed"), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(store->Sql("SELECT count(*), max(model) FROM tac") + "/" +
                  store->Sql("SELECT count(*), max(model) FROM serial_model"),
              before);
    // A good one of serial model codes, in lower case: stored in capitals.
    const std::string good = store->Dir().File("serials.csv");
    // A lower-case code, which must be stored as ZZ9Q.
    std::ofstream(good) << "code,model\nzz9q,Test Phone\n";
    // The good file's single row is reported as imported.
    EXPECT_NE(store->Admin({"--import-serial-models", good}).find("1 rows"), std::string::npos);
    EXPECT_EQ(store->Sql("SELECT model FROM serial_model WHERE code = 'ZZ9Q'"), "Test Phone");
}

// A database as the previous release left it: schema 2, keys stored with
// the secret, no inventory and no ledger.
TEST_P(KeyInventory, ADatabaseOfThePreviousReleaseKeepsItsKeysAndAnswers) {
    std::string error;
    // The file the server will read the secret from, for either kind.
    const std::string secretPath = store->Secret();
    if (!store->Postgres()) {
        // For SQLite the secret is written here, at the path the server derives from the database
        // file.
        std::ofstream(secretPath) << "00112233445566778899aabbccddeeff"
                                     "00112233445566778899aabbccddeeff\n";
        ::chmod(secretPath.c_str(), 0600);
    }
    // Refuse makes Load fail on a missing file rather than create one.
    const auto secret = kovra::server::KeySecret::Load(
        secretPath, kovra::server::KeySecret::WhenMissing::Refuse, &error);
    ASSERT_TRUE(secret) << error;
    // The tables of schema 2 and two keys stored only as digests, with 7 and 0 credits. There are
    // no ledger rows.
    std::string sql = std::string(kovra::server::kSchemaTables) + ";" +
                      kovra::server::kServiceInfoTable + ";" +
                      "INSERT INTO tac (tac, model) VALUES ('01332700', 'iPhone 5 (A1428)');"
                      "INSERT INTO device (id, model, purchase_date, purchase_country, warranty, "
                      "activation_lock) VALUES ('" +
                      std::string(kImei) +
                      "', 'iPhone 6', '2015-01-01', '美国', '已过保修期', 0);"
                      "INSERT INTO query_key (key_digest, credits) VALUES ('" +
                      secret->Digest("OLD-1") + "', 7), ('" + secret->Digest("OLD-2") + "', 0);";
    if (store->Postgres()) {
        // As the servers' role, which owns what it made.
        sql = "SET ROLE kovra;" + sql +
              "INSERT INTO service_info (name, value) VALUES ('schema_version', '2');";
    } else {
        // For SQLite the version is held in user_version.
        sql += "PRAGMA user_version = 2; PRAGMA application_id = 0x4B4F5652;";
    }
    // Everything runs in one call, before any server starts.
    store->Sql(sql);

    auto server = store->StartServer();
    const CallResult paid = Lookup(server->Endpoint(), "OLD-1");
    ASSERT_TRUE(paid.result) << paid.fault;
    // The first paid lookup leaves 7 - 1 = 6.
    EXPECT_NE(paid.result->find("剩余查询次数: 6"), std::string::npos) << *paid.result;
    const CallResult empty = Lookup(server->Endpoint(), "OLD-2");
    ASSERT_TRUE(empty.result);
    EXPECT_NE(empty.result->find("查询密钥的次数已用完"), std::string::npos) << *empty.result;

    const std::string keys = store->Admin({"--list-keys", "--format", "json"});
    // The older key now shows today's spend alongside its remaining credits.
    EXPECT_NE(keys.find("\"credits\":6,\"spent_today\":1"), std::string::npos) << keys;
    EXPECT_NE(keys.find("\"credits\":0,"), std::string::npos) << keys;
    const std::string id = store->Sql("SELECT id FROM query_key WHERE credits = 6");
    const std::string history = store->Admin({"--key-history", id});
    // Its history accounts for credits held before the ledger, so the history still sums to 6.
    EXPECT_NE(history.find("held before the ledger"), std::string::npos) << history;
    EXPECT_NE(history.find("Credits now: 6"), std::string::npos) << history;
    // The stored schema version reads 2 after the server has run on the database.
    EXPECT_EQ(store->Sql(store->Postgres()
                             ? "SELECT value FROM service_info WHERE name = 'schema_version'"
                             : "PRAGMA user_version"),
              "2");
    EXPECT_EQ(server->Stop(), 0);
}

// Every KeyInventory test runs once on SQLite and once on PostgreSQL, suffixed by the kind's name.
INSTANTIATE_TEST_SUITE_P(Stores, KeyInventory,
                         testing::Values(StoreKind{"Sqlite", false}, StoreKind{"Postgres", true}),
                         [](const auto& info) { return std::string(info.param.name); });
// The outage tests under the same two kinds, each PostgreSQL case on a cluster of its own.
INSTANTIATE_TEST_SUITE_P(Stores, KeyInventoryOutage,
                         testing::Values(StoreKind{"Sqlite", false}, StoreKind{"Postgres", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
