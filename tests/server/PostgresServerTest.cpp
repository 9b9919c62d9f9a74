// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server processes sharing one PostgreSQL database: paid load spread
// over several servers while keys are topped up, a server is killed, or
// PostgreSQL is restarted or crashes under them. Every paid answer must have
// cost exactly one credit, and a key must never go below zero. Also servers
// starting together on an empty database, the key secret they must share,
// key administration, and the database password, which no output may show.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "KeySecret.h"
#include "PostgresCluster.h"
#include "SeedData.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "StoreTestSupport.h"
#include "stdsoap2.h"

using namespace kovra::test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoadKey = "LOAD-KEY-1";
// For lookups the test makes itself, so that they stay out of the load's
// count.
constexpr const char* kProbeKey = "PROBE-KEY";
constexpr std::int64_t kGiven = 1'000'000;
// The load stops while the key has more credits left than lookups can be
// under way at once, so that it never runs out.
constexpr std::int64_t kReserve = 500;
constexpr int kServers = 3;
constexpr int kLoadThreads = 12;
constexpr auto kLoadTime = std::chrono::milliseconds(1500);
// How long a server may take to answer again once PostgreSQL is back: a
// bound for a loaded machine, not a measure of speed.
constexpr auto kRecoveryBound = std::chrono::seconds(10);
constexpr auto kCommandBound = std::chrono::seconds(20);
constexpr const char* kImei = "353325060000001";  // a seeded device
constexpr const char* kNewSerial = "H6WQ3K9MLD";  // nothing to look up without a key
const char* const kDatabaseFault = "服务暂时无法查询，请稍后再试";
const char* const kExhausted = "查询密钥的次数已用完";

CallResult Lookup(const std::string& endpoint, const std::string& str,
                  const std::optional<std::string>& key) {
    return CallService(endpoint, str, key, std::string("1.0"), std::nullopt, 10);
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string RandomSecretText() {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    for (int i = 0; i < 64; ++i) text += kDigits[random() % 16];
    return text + "\n";
}

using Outcome = RunOutcome;

// A kovra-server run that ends by itself: key administration, or a start
// that is refused.
Outcome RunServer(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    return RunToEnd(KOVRA_SERVER_EXE, args, options, kCommandBound);
}

// One PostgreSQL database, one key secret, and the servers on them. The
// database is in the cluster of the ctest run, or, for a test that stops
// PostgreSQL, in a cluster of its own.
struct Service {
    explicit Service(bool ownCluster) : cluster({.shared = !ownCluster}) {}

    PostgresCluster cluster;
    TempDir dir;
    std::string secret = dir.File("kovra.secret");
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<std::unique_ptr<ServerProcess>> retired;  // killed, kept for their output
    std::int64_t added = 0;                               // credits added to the load key meanwhile

    // The URI of another database of the cluster, with the password.
    std::string UriOf(const std::string& database) const {
        const std::string uri = cluster.Uri();
        return uri.substr(0, uri.rfind('/') + 1) + database;
    }

    // A test killed midway leaves no server behind: each gets SIGKILL then.
    ServerProcess& StartServer(const std::string& uri = {}, const ChildOptions& options = {}) {
        servers.push_back(std::make_unique<ServerProcess>(
            KOVRA_SERVER_EXE, uri.empty() ? cluster.Uri() : uri,
            std::vector<std::string>{"--secret-file", secret}, options));
        EXPECT_TRUE(servers.back()->Listening()) << servers.back()->Child().Output();
        return *servers.back();
    }

    // Key administration on the cluster's database, expected to succeed.
    Outcome Admin(std::vector<std::string> args) {
        args.insert(args.end(), {"--db", cluster.Uri(), "--secret-file", secret});
        Outcome outcome = RunServer(args);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        return outcome;
    }

    // The key's credits as the database holds them, through psql; -1 when
    // there is no such key.
    std::int64_t Credits(const std::string& key, const std::string& database = {},
                         const std::string& secretPath = {}) {
        std::string error;
        const auto keySecret =
            kovra::server::KeySecret::Load(secretPath.empty() ? secret : secretPath,
                                           kovra::server::KeySecret::WhenMissing::Refuse, &error);
        if (!keySecret) {
            ADD_FAILURE() << error;
            return -2;
        }
        const auto rows = cluster.Sql(
            "SELECT credits FROM query_key WHERE key_digest = '" + keySecret->Digest(key) + "'",
            database);
        if (!rows) {
            ADD_FAILURE() << cluster.Problem();
            return -2;
        }
        return rows->empty() ? -1 : std::stoll(*rows);
    }

    // Lets the load run for the time, or until the load key has little left.
    void Serve(const PaidLoad& load, std::chrono::milliseconds time) const {
        const auto end = Clock::now() + time;
        while (Clock::now() < end && load.Paid() < kGiven + added - kReserve) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // SIGTERM to every server still running: each must stop cleanly, so each
    // was still running.
    void StopServers() {
        for (auto& server : servers) server->Child().Signal(SIGTERM);
        for (auto& server : servers) {
            EXPECT_EQ(server->Child().Wait(), 0) << server->Child().Output();
        }
    }

    std::vector<std::string> Outputs() const {
        std::vector<std::string> outputs;
        for (const auto* list : {&servers, &retired}) {
            for (const auto& server : *list) outputs.push_back(server->Child().Output());
        }
        return outputs;
    }
};

class PostgresService : public testing::Test {
protected:
    explicit PostgresService(bool ownCluster = false) : m_service(ownCluster) {}

    void SetUp() override {
        ASSERT_TRUE(m_service.cluster.Running()) << m_service.cluster.Problem() << "\n"
                                                 << m_service.cluster.Log();
    }
    Service m_service;
};

// Asks with the probe key until a paid answer comes, within the bound.
bool PaidAgainWithin(const std::string& endpoint, std::string* last) {
    const auto end = Clock::now() + kRecoveryBound;
    do {
        const CallResult r = Lookup(endpoint, kImei, kProbeKey);
        if (IsPaidAnswer(r.result)) return true;
        *last = "rc " + std::to_string(r.rc) + " " + r.fault + r.result.value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return false;
}

struct OutageLookup {
    const char* name;
    const char* str;
    const char* key;     // nullptr: none
    const char* answer;  // a line the answer holds; nullptr: the database fault
};

// While PostgreSQL is away, what needs it gets the database fault, and what
// does not is answered as ever.
constexpr OutageLookup kOutageLookups[] = {
    {"PaidImei", kImei, kProbeKey, nullptr},
    {"ImeiWithoutKey", kImei, nullptr, nullptr},  // its model is in the database
    {"NewSerialWithoutKey", kNewSerial, nullptr, "新式随机序列号"},
    {"UnrecognisedWithKey", "12345", kProbeKey, "本次未扣除查询次数"},
};

void ExpectOutageAnswers(const std::string& endpoint) {
    for (const OutageLookup& lookup : kOutageLookups) {
        SCOPED_TRACE(lookup.name);
        const CallResult r =
            Lookup(endpoint, lookup.str,
                   lookup.key ? std::optional<std::string>(lookup.key) : std::nullopt);
        if (lookup.answer) {
            EXPECT_EQ(r.rc, SOAP_OK) << r.fault;
            EXPECT_NE(r.result.value_or("").find(lookup.answer), std::string::npos)
                << r.result.value_or("");
        } else {
            EXPECT_NE(r.rc, SOAP_OK) << r.result.value_or("");
            EXPECT_EQ(r.fault, kDatabaseFault);
        }
    }
}

enum class Failures {
    None,           // every lookup of the load gets its paid answer
    Any,            // a killed server leaves its lookups without an answer
    DatabaseFault,  // PostgreSQL away: the lookups that fail get the fault
};

struct Disturbance {
    const char* name;
    // Runs while the load does.
    std::function<void(Service&, PaidLoad&)> run;
    Failures failures;
    bool stopsPostgres = false;  // then the test needs a cluster of its own
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

// PostgreSQL goes away under the serving servers and comes back.
void PostgresAway(Service& s, PaidLoad& load, bool (PostgresCluster::*end)()) {
    s.Serve(load, kLoadTime / 2);
    ASSERT_TRUE((s.cluster.*end)()) << s.cluster.Problem();
    for (auto& server : s.servers) ExpectOutageAnswers(server->Endpoint());
    // The load meets the outage too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(s.cluster.Start()) << s.cluster.Problem() << "\n" << s.cluster.Log();
    for (auto& server : s.servers) {
        std::string last;
        EXPECT_TRUE(PaidAgainWithin(server->Endpoint(), &last)) << last << "\n"
                                                                << server->Child().Output();
    }
    const long paid = load.Paid();
    s.Serve(load, kLoadTime / 2);
    EXPECT_GT(load.Paid(), paid) << load.LastFailure();
    for (auto& server : s.servers) {
        EXPECT_NE(server->Child().Output().find(" fault-database"), std::string::npos);
    }
}

class PostgresSharedLoad : public PostgresService, public testing::WithParamInterface<Disturbance> {
protected:
    PostgresSharedLoad() : PostgresService(GetParam().stopsPostgres) {}
};

// For the tests that stop PostgreSQL midway.
class PostgresServiceOnItsOwn : public PostgresService {
protected:
    PostgresServiceOnItsOwn() : PostgresService(true) {}
};

TEST_P(PostgresSharedLoad, EveryPaidAnswerCostsOneCredit) {
    Service& s = m_service;
    for (int i = 0; i < kServers; ++i) s.StartServer();
    ASSERT_FALSE(HasFailure());
    // Added while the servers run: they see keys as the database has them.
    s.Admin({"--add-key", kLoadKey, "--credits", std::to_string(kGiven)});
    s.Admin({"--add-key", kProbeKey, "--credits", "1000"});
    ASSERT_FALSE(HasFailure());
    PaidLoad load(kLoadKey, kLoadThreads);
    for (auto& server : s.servers) load.AddEndpoint(server->Endpoint());
    GetParam().run(s, load);
    load.Stop();
    const long paid = load.Paid();
    const long failed = load.Failed();
    EXPECT_GT(paid, 0) << load.LastFailure();
    switch (GetParam().failures) {
        case Failures::None:
            EXPECT_EQ(failed, 0) << load.LastFailure();
            break;
        case Failures::DatabaseFault:
            if (failed > 0) {
                EXPECT_NE(load.LastFailure().find(kDatabaseFault), std::string::npos)
                    << load.LastFailure();
            }
            break;
        case Failures::Any:
            break;
    }
    s.StopServers();

    // A paid answer that arrived was paid for; only a lookup left without a
    // paid answer may have cost a credit without one. Exact when none was.
    const std::int64_t given = kGiven + s.added;
    const std::int64_t credits = s.Credits(kLoadKey);
    EXPECT_LE(credits, given - paid);
    EXPECT_GE(credits, given - paid - failed);
    for (const std::string& output : s.Outputs()) {
        EXPECT_NE(output.find(" database " + s.cluster.UriWithoutPassword() + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(output.find(s.cluster.Password()), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresSharedLoad,
    testing::Values(
        // Another process adds credits to the key being spent.
        Disturbance{"KeyToppedUp",
                    [](Service& s, PaidLoad& load) {
                        for (int i = 0; i < 3; ++i) {
                            s.Serve(load, kLoadTime / 3);
                            if (s.Admin({"--add-key", kLoadKey, "--credits", "1000"}).status == 0) {
                                s.added += 1000;
                            }
                        }
                    },
                    Failures::None},
        // kill -9 of one server: the others go on.
        Disturbance{"ServerKilled",
                    [](Service& s, PaidLoad& load) {
                        s.Serve(load, kLoadTime / 2);
                        auto& victim = s.servers[1];
                        victim->Child().Signal(SIGKILL);
                        EXPECT_EQ(victim->Child().Wait(), 128 + SIGKILL);
                        load.RemoveEndpoint(victim->Endpoint());
                        s.retired.push_back(std::move(victim));
                        s.servers.erase(s.servers.begin() + 1);
                        const long paid = load.Paid();
                        s.Serve(load, kLoadTime / 2);
                        EXPECT_GT(load.Paid(), paid) << load.LastFailure();
                    },
                    Failures::Any},
        // A fast shutdown ends every connection, then a start.
        Disturbance{
            "PostgresRestarted",
            [](Service& s, PaidLoad& load) { PostgresAway(s, load, &PostgresCluster::Stop); },
            Failures::DatabaseFault, true},
        // The postmaster killed, then a start that recovers from its log.
        Disturbance{
            "PostgresCrashed",
            [](Service& s, PaidLoad& load) { PostgresAway(s, load, &PostgresCluster::Kill); },
            Failures::DatabaseFault, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Many lookups at once across servers on a key with few credits: each
// credit is spent once, the key stops at zero and says so.
TEST_F(PostgresService, AKeyRunsOutAtExactlyZeroAcrossServers) {
    Service& s = m_service;
    for (int i = 0; i < kServers; ++i) s.StartServer();
    ASSERT_FALSE(HasFailure());
    constexpr int kCredits = 60;
    s.Admin({"--add-key", "FEW-KEY", "--credits", std::to_string(kCredits)});
    PaidLoad load("FEW-KEY", kLoadThreads);
    for (auto& server : s.servers) load.AddEndpoint(server->Endpoint());
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (load.LastFailure().find(kExhausted) == std::string::npos && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Hammered at zero for a while longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    load.Stop();
    EXPECT_EQ(load.Paid(), kCredits) << load.LastFailure();
    EXPECT_NE(load.LastFailure().find(kExhausted), std::string::npos) << load.LastFailure();
    EXPECT_EQ(s.Credits("FEW-KEY"), 0);

    for (auto& server : s.servers) {
        const CallResult r = Lookup(server->Endpoint(), kImei, "FEW-KEY");
        EXPECT_EQ(r.rc, SOAP_OK) << r.fault;
        EXPECT_FALSE(IsPaidAnswer(r.result));
        EXPECT_NE(r.result.value_or("").find(kExhausted), std::string::npos);
    }
    // Topped up, it is spent again, and to zero once more.
    s.Admin({"--add-key", "FEW-KEY", "--credits", "1"});
    const CallResult r = Lookup(s.servers[2]->Endpoint(), kImei, "FEW-KEY");
    EXPECT_NE(r.result.value_or("").find("剩余查询次数: 0"), std::string::npos)
        << r.fault << r.result.value_or("");
    EXPECT_EQ(s.Credits("FEW-KEY"), 0);
    s.StopServers();
}

// Two servers starting at once on an empty database take turns: the schema,
// the seed and the secret are made once, and both serve with them.
TEST_F(PostgresService, TwoServersStartingTogetherSetUpAnEmptyDatabaseOnce) {
    Service& s = m_service;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string database = s.cluster.Database() + "_empty_" + std::to_string(round);
        ASSERT_TRUE(s.cluster.Sql("CREATE DATABASE " + database + " OWNER kovra", "postgres"))
            << s.cluster.Problem();
        const std::string secret = s.dir.File(("empty-" + std::to_string(round)).c_str());
        const std::vector<std::string> args{"--port",        "0",    "--listen",
                                            "127.0.0.1",     "--db", s.UriOf(database),
                                            "--secret-file", secret, "--demo-key"};
        ChildOptions options;
        options.parentDeathSignal = SIGKILL;
        ChildProcess first(KOVRA_SERVER_EXE, args, options);
        ChildProcess second(KOVRA_SERVER_EXE, args, options);
        const int ports[] = {WaitForListening(first), WaitForListening(second)};
        ASSERT_NE(ports[0], 0) << first.Output() << second.Output();
        ASSERT_NE(ports[1], 0) << first.Output() << second.Output();

        auto count = [&](const std::string& from) {
            return s.cluster.Sql("SELECT count(*) FROM " + from, database).value_or("failed");
        };
        EXPECT_EQ(count("service_info WHERE name = 'schema_version'"), "1");
        EXPECT_EQ(count("service_info WHERE name = 'secret_check'"), "1");
        EXPECT_EQ(count("query_key"), "1");
        EXPECT_EQ(count("tac"), std::to_string(kovra::server::SeedTacs().size()));
        EXPECT_EQ(count("serial_model"), std::to_string(kovra::server::SeedSerialModels().size()));
        EXPECT_EQ(count("device"), std::to_string(kovra::server::SeedDevices().size()));
        // One secret, whole, and no temporary file of it left.
        EXPECT_EQ(Contents(secret).size(), 65u);
        for (const auto& entry : std::filesystem::directory_iterator(s.dir.Path())) {
            EXPECT_FALSE(entry.path().string().starts_with(secret + ".")) << entry.path().string();
        }
        for (const int port : ports) {
            const CallResult r =
                Lookup(EndpointAt(port), kImei, std::string(kovra::server::kDemoKey));
            EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault << r.result.value_or("");
        }
        EXPECT_EQ(s.Credits(std::string(kovra::server::kDemoKey), database, secret),
                  kovra::server::kDemoCredits - 2);
        first.Signal(SIGTERM);
        second.Signal(SIGTERM);
        EXPECT_EQ(first.Wait(), 0) << first.Output();
        EXPECT_EQ(second.Wait(), 0) << second.Output();
    }
}

struct SecretCase {
    const char* name;
    bool given;                          // --secret-file at all
    std::optional<std::string> content;  // of the file; nullopt: there is none
    const char* says;
};

// Keys stored with one secret cannot be used with another: a server or an
// administrator with a secret other than the one the keys were stored with
// is refused before anything changes, and no secret is made up.
TEST_F(PostgresService, AnotherSecretThanTheKeysWereStoredWithIsRefused) {
    Service& s = m_service;
    s.Admin({"--add-key", "KEPT-KEY", "--credits", "10"});
    const auto before = s.cluster.Sql("SELECT key_digest, credits FROM query_key ORDER BY 1");
    const auto check = s.cluster.Sql("SELECT value FROM service_info WHERE name = 'secret_check'");
    ASSERT_TRUE(before && check) << s.cluster.Problem();

    const SecretCase cases[] = {
        {"OtherSecret", true, RandomSecretText(), "does not match the keys in the database"},
        {"MissingSecret", true, std::nullopt, " is missing"},
        {"DamagedSecret", true, "not a secret\n", " is damaged"},
        {"NoSecretFile", false, std::nullopt, "needs --secret-file"},
    };
    for (const SecretCase& c : cases) {
        const std::string path = s.dir.File(c.name);
        if (c.content) std::ofstream(path) << *c.content;
        const std::vector<std::string> secretArgs =
            c.given ? std::vector<std::string>{"--secret-file", path} : std::vector<std::string>{};
        for (std::vector<std::string> args :
             {std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1"},
              std::vector<std::string>{"--add-key", "KEPT-KEY", "--credits", "5"},
              std::vector<std::string>{"--add-key", "OTHER-KEY", "--credits", "5"},
              std::vector<std::string>{"--remove-key", "KEPT-KEY"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + args[0]);
            args.insert(args.end(), {"--db", s.cluster.Uri()});
            args.insert(args.end(), secretArgs.begin(), secretArgs.end());
            const Outcome outcome = RunServer(args);
            EXPECT_EQ(outcome.status, 1) << outcome.output;
            EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
            if (c.given) {
                EXPECT_NE(outcome.output.find(path), std::string::npos) << outcome.output;
            }
            EXPECT_EQ(outcome.output.find("listening"), std::string::npos) << outcome.output;
        }
        EXPECT_EQ(std::filesystem::exists(path), c.content.has_value()) << c.name;
    }
    EXPECT_EQ(s.cluster.Sql("SELECT key_digest, credits FROM query_key ORDER BY 1"), before);
    EXPECT_EQ(s.cluster.Sql("SELECT value FROM service_info WHERE name = 'secret_check'"), check);
    // The inventory knows keys by their ids: it is read without any secret.
    const Outcome listed = RunServer({"--list-keys", "--format", "json", "--db", s.cluster.Uri()});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("\"credits\":10,"), std::string::npos) << listed.output;
    // The right secret still works.
    ServerProcess& server = s.StartServer();
    ASSERT_TRUE(server.Listening());
    EXPECT_TRUE(IsPaidAnswer(Lookup(server.Endpoint(), kImei, "KEPT-KEY").result));
    EXPECT_EQ(s.Credits("KEPT-KEY"), 9);
    s.StopServers();
}

// --add-key and --remove-key on the shared database, with a server running
// that sees each change at once.
TEST_F(PostgresService, KeysAreAddedToppedUpSpentAndRemoved) {
    Service& s = m_service;
    // The first to touch the database is the administrator: it sets it up
    // and makes the secret the server then uses.
    const std::string named = s.cluster.UriWithoutPassword();
    EXPECT_NE(s.Admin({"--add-key", "ADMIN-KEY", "--credits", "5"})
                  .output.find("Key stored in " + named + "; it now has 5 credits."),
              std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(s.secret));
    ServerProcess& server = s.StartServer();
    ASSERT_TRUE(server.Listening());
    EXPECT_NE(
        s.Admin({"--add-key", "ADMIN-KEY", "--credits", "7"}).output.find("it now has 12 credits."),
        std::string::npos);
    CallResult r = Lookup(server.Endpoint(), kImei, "ADMIN-KEY");
    EXPECT_NE(r.result.value_or("").find("剩余查询次数: 11"), std::string::npos)
        << r.fault << r.result.value_or("");
    EXPECT_EQ(s.Credits("ADMIN-KEY"), 11);

    // A key from standard input, out of the process list.
    ChildOptions pipe;
    pipe.input = "PIPED-KEY\n";
    Outcome piped = RunServer(
        {"--add-key", "-", "--credits", "3", "--db", s.cluster.Uri(), "--secret-file", s.secret},
        pipe);
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(s.Credits("PIPED-KEY"), 3);
    EXPECT_TRUE(IsPaidAnswer(Lookup(server.Endpoint(), kImei, "PIPED-KEY").result));

    EXPECT_NE(s.Admin({"--remove-key", "ADMIN-KEY"}).output.find("Key removed from " + named + "."),
              std::string::npos);
    EXPECT_EQ(s.Credits("ADMIN-KEY"), -1);
    r = Lookup(server.Endpoint(), kImei, "ADMIN-KEY");
    EXPECT_NE(r.result.value_or("").find("查询密钥无效"), std::string::npos)
        << r.fault << r.result.value_or("");

    for (const char* unknown : {"ADMIN-KEY", "NEVER-ADDED"}) {
        const Outcome outcome = RunServer(
            {"--remove-key", unknown, "--db", s.cluster.Uri(), "--secret-file", s.secret});
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        EXPECT_NE(outcome.output.find("no such key in " + named), std::string::npos)
            << outcome.output;
    }
    // A key the client could not send is not stored.
    const Outcome tooLong = RunServer({"--add-key", "FIFTEEN-CHARS-X", "--credits", "1", "--db",
                                       s.cluster.Uri(), "--secret-file", s.secret});
    EXPECT_EQ(tooLong.status, 2) << tooLong.output;
    EXPECT_EQ(s.Credits("FIFTEEN-CHARS-X"), -1);
    // PIPED-KEY alone: --add-key made the database, without the demo key.
    EXPECT_EQ(s.cluster.Sql("SELECT count(*) FROM query_key"), "1");
    s.StopServers();
}

struct Refusal {
    std::string name;
    std::string uri;
    std::string named;  // how the output must name the database
    std::vector<std::string> says;
    std::vector<std::string> env;
    std::vector<std::string> secrets;  // passwords the output must not hold
};

// Every refusal names the database without its password, says why, and
// gives the password away nowhere.
TEST_F(PostgresServiceOnItsOwn, RefusalsNameTheDatabaseButNeverThePassword) {
    Service& s = m_service;
    s.Admin({"--add-key", "SOME-KEY", "--credits", "5"});
    const std::string password = s.cluster.Password();
    const std::string hostPort = "127.0.0.1:" + std::to_string(s.cluster.Port());
    const std::string wrong = "Wrong" + password.substr(5);
    const std::string noPasswordFile = "PGPASSFILE=" + s.dir.File("no-such-pgpass");
    const std::string connect = "cannot connect to PostgreSQL: ";
    std::vector<Refusal> refusals{
        {"WrongDatabase",
         s.UriOf("nosuchdb"),
         "postgresql://kovra@" + hostPort + "/nosuchdb",
         {connect, "database \"nosuchdb\" does not exist"},
         {},
         {password}},
        {"WrongPassword",
         "postgresql://kovra:" + wrong + "@" + hostPort + "/" + s.cluster.Database(),
         s.cluster.UriWithoutPassword(),
         {connect, "password authentication failed"},
         {},
         {wrong, password}},
        {"PasswordAsParameter",
         "postgres://kovra@" + hostPort + "/nosuchdb?password=" + password + "&sslmode=disable",
         "postgres://kovra@" + hostPort + "/nosuchdb?sslmode=disable",
         {connect, "database \"nosuchdb\" does not exist"},
         {},
         {password}},
        // libpq quotes a URI it cannot parse.
        {"UnparsableUri",
         "postgresql://kovra:" + password + "@[" + hostPort + "/" + s.cluster.Database(),
         "postgresql://kovra@[" + hostPort + "/" + s.cluster.Database(),
         {"the PostgreSQL URI cannot be used"},
         {},
         {password}},
        {"NoPasswordAnywhere",
         s.cluster.UriWithoutPassword(),
         s.cluster.UriWithoutPassword(),
         {connect, "no password supplied"},
         {"PGPASSWORD=", noPasswordFile},
         {password}},
    };
    auto expectRefused = [&](const Refusal& refusal) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1"},
              std::vector<std::string>{"--add-key", "SOME-KEY", "--credits", "5"},
              std::vector<std::string>{"--remove-key", "SOME-KEY"}}) {
            SCOPED_TRACE(refusal.name + " " + args[0]);
            args.insert(args.end(), {"--db", refusal.uri, "--secret-file", s.secret});
            ChildOptions options;
            options.setEnv = refusal.env;
            const Outcome outcome = RunServer(args, options);
            EXPECT_EQ(outcome.status, 1) << outcome.output;
            EXPECT_NE(outcome.output.find(" " + refusal.named + ": "), std::string::npos)
                << outcome.output;
            for (const std::string& says : refusal.says) {
                EXPECT_NE(outcome.output.find(says), std::string::npos) << outcome.output;
            }
            for (const std::string& secret : refusal.secrets) {
                EXPECT_EQ(outcome.output.find(secret), std::string::npos) << outcome.output;
            }
        }
    };
    for (const Refusal& refusal : refusals) expectRefused(refusal);
    // Nothing was changed by any of them.
    EXPECT_EQ(s.Credits("SOME-KEY"), 5);

    // PostgreSQL not running at all.
    ASSERT_TRUE(s.cluster.Stop()) << s.cluster.Problem();
    expectRefused({"PostgresStopped",
                   s.cluster.Uri(),
                   s.cluster.UriWithoutPassword(),
                   {connect, "Connection refused"},
                   {},
                   {password}});
}

// Serving and administering with the password in the URI, percent-encoded,
// as a parameter, or from PGPASSWORD, with PostgreSQL stopped and started
// meanwhile: the outputs name the database, never the password.
TEST_F(PostgresServiceOnItsOwn, ThePasswordStaysOutOfTheOutputWhileServing) {
    Service& s = m_service;
    const std::string password = s.cluster.Password();
    const std::string named = s.cluster.UriWithoutPassword();
    std::string encoded;
    for (const char c : password) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        encoded += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[c & 0xF]};
    }
    ChildOptions fromEnvironment;
    fromEnvironment.setEnv = {"PGPASSWORD=" + password,
                              "PGPASSFILE=" + s.dir.File("no-such-pgpass")};
    s.StartServer();
    s.StartServer("postgresql://kovra:" + encoded +
                  "@127.0.0.1:" + std::to_string(s.cluster.Port()) + "/" + s.cluster.Database());
    s.StartServer(named, fromEnvironment);
    // As a parameter whose name is percent-encoded, which libpq decodes, and
    // beside it the passphrase of a client key, a password too.
    const std::string passphrase = "Passphrase" + std::string(password.rbegin(), password.rend());
    s.StartServer(named + "?pass%77ord=" + password + "&sslpassword=" + passphrase);
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> outputs;
    outputs.push_back(s.Admin({"--add-key", kProbeKey, "--credits", "50"}).output);
    for (auto& server : s.servers) {
        EXPECT_TRUE(IsPaidAnswer(Lookup(server->Endpoint(), kImei, kProbeKey).result));
    }

    ASSERT_TRUE(s.cluster.Stop()) << s.cluster.Problem();
    for (auto& server : s.servers) {
        EXPECT_EQ(Lookup(server->Endpoint(), kImei, kProbeKey).fault, kDatabaseFault);
    }
    ASSERT_TRUE(s.cluster.Start()) << s.cluster.Problem() << "\n" << s.cluster.Log();
    for (auto& server : s.servers) {
        std::string last;
        EXPECT_TRUE(PaidAgainWithin(server->Endpoint(), &last)) << last;
    }
    // Administration from the environment's password too.
    Outcome removed = RunServer(
        {"--remove-key", kProbeKey, "--db", named, "--secret-file", s.secret}, fromEnvironment);
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_NE(removed.output.find("Key removed from " + named + "."), std::string::npos)
        << removed.output;
    outputs.push_back(removed.output);

    s.StopServers();
    for (const std::string& output : s.Outputs()) {
        EXPECT_NE(output.find(" database " + named + "\n"), std::string::npos) << output;
        outputs.push_back(output);
    }
    for (const std::string& output : outputs) {
        EXPECT_EQ(output.find(password), std::string::npos) << output;
        EXPECT_EQ(output.find(encoded), std::string::npos) << output;
        EXPECT_EQ(output.find(passphrase), std::string::npos) << output;
    }
}

// The other forms libpq takes: key/value pairs, and a URI whose scheme is in
// capitals. Each reaches the database, and none becomes a SQLite file in the
// working folder or shows its password.
TEST_F(PostgresService, KeyValueStringsAndSchemesInCapitalsReachTheDatabase) {
    Service& s = m_service;
    const std::string password = s.cluster.Password();
    const std::string port = std::to_string(s.cluster.Port());
    const std::string db = s.cluster.Database();
    struct Form {
        const char* name;
        std::string database;
        std::string named;
    } forms[] = {
        {"KeyValuePairs",
         "host=127.0.0.1 port=" + port + " user=kovra password=" + password + " dbname=" + db,
         "host=127.0.0.1 port=" + port + " user=kovra dbname=" + db},
        {"QuotedPassword",
         "host=127.0.0.1 port = " + port + " password = '" + password + "' user=kovra dbname=" + db,
         "host=127.0.0.1 port = " + port + " user=kovra dbname=" + db},
        {"SchemeInCapitals", "POSTGRESQL://kovra:" + password + "@127.0.0.1:" + port + "/" + db,
         s.cluster.UriWithoutPassword()},
    };
    TempDir workingFolder;
    ChildOptions inFolder;
    inFolder.workingDirectory = workingFolder.Path();
    std::vector<std::string> outputs;
    std::int64_t added = 0;
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const Outcome add = RunServer({"--add-key", "FORM-KEY", "--credits", "5", "--db",
                                       form.database, "--secret-file", s.secret},
                                      inFolder);
        EXPECT_EQ(add.status, 0) << add.output;
        added += 5;
        EXPECT_NE(add.output.find("Key stored in " + form.named + "; it now has " +
                                  std::to_string(added) + " credits."),
                  std::string::npos)
            << add.output;
        outputs.push_back(add.output);
        ServerProcess& server = s.StartServer(form.database, inFolder);
        ASSERT_TRUE(server.Listening());
        EXPECT_NE(server.Log().find(" database " + form.named + "\n"), std::string::npos)
            << server.Log();
        EXPECT_TRUE(IsPaidAnswer(Lookup(server.Endpoint(), kImei, "FORM-KEY").result));
        --added;
    }
    EXPECT_EQ(s.Credits("FORM-KEY"), added);
    s.StopServers();
    for (const std::string& output : s.Outputs()) outputs.push_back(output);
    for (const std::string& output : outputs) {
        EXPECT_EQ(output.find(password), std::string::npos) << output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(workingFolder.Path()));
}

}  // namespace
