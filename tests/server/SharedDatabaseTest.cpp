// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server processes sharing their database with other processes: the
// sqlite3 shell reading and backing up, an outside connection writing, key
// administration, a second server, kill -9 at any moment. Every paid answer
// sent must have cost exactly one credit, and the file must stay sound.
// Also the limits of the machine: a file-size limit, a file or folder the
// server may not write, a lost key secret.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "ChildProcess.h"
#include "KeySecret.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "StoreTestSupport.h"
#include "stdsoap2.h"

using namespace kovra::test;
using kovra::server::SqliteStore;

namespace {

constexpr const char* kLoadKey = "LOAD-KEY-1";
constexpr std::int64_t kGiven = 1'000'000;
constexpr int kLoadThreads = 4;
constexpr auto kLoadTime = std::chrono::milliseconds(1200);
const char* const kDatabaseFault = "服务暂时无法查询，请稍后再试";

// A new file gets the demo key, as a server the tests start makes it.
std::unique_ptr<SqliteStore> OpenDb(const std::string& path) {
    std::string error;
    auto db = SqliteStore::Open(path, &error, kovra::server::DemoKey::With);
    EXPECT_TRUE(db) << error;
    return db;
}

std::int64_t CreditsOf(const std::string& db, const std::string& key) {
    auto store = OpenDb(db);
    if (!store) return -1;
    return store->Credits(key).value_or(-1);
}

// An outside connection, as another program has it.
class OutsideConnection {
public:
    explicit OutsideConnection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~OutsideConnection() { sqlite3_close(m_db); }
    OutsideConnection(const OutsideConnection&) = delete;
    OutsideConnection& operator=(const OutsideConnection&) = delete;

    bool Exec(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) ADD_FAILURE() << sql << ": " << (message ? message : "?");
        sqlite3_free(message);
        return rc == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

struct Scene {
    TempDir dir;
    std::string db = dir.File("kovra-server.db");
    std::string sqlite3Shell = FindProgram("sqlite3");
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::int64_t added = 0;  // credits added to the load key meanwhile
    std::int64_t newKeyCredits = 0;

    Scene() {
        auto store = OpenDb(db);
        if (store) store->AddKey(kLoadKey, kGiven);
    }
    ServerProcess& StartServer() {
        servers.push_back(std::make_unique<ServerProcess>(KOVRA_SERVER_EXE, db));
        EXPECT_TRUE(servers.back()->Listening()) << servers.back()->Child().Output();
        return *servers.back();
    }
    int Shell(const std::vector<std::string>& args) {
        ChildProcess shell(sqlite3Shell, args);
        return shell.Wait(std::chrono::seconds(10));
    }
    int Admin(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("--db");
        all.push_back(db);
        ChildProcess admin(KOVRA_SERVER_EXE, all);
        const int status = admin.Wait(std::chrono::seconds(15));
        EXPECT_EQ(status, 0) << admin.Output();
        return status;
    }
};

bool For(std::chrono::milliseconds time, const std::function<void()>& step) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) step();
    return true;
}

struct Disturbance {
    const char* name;
    int servers;
    // Runs while the load does, for about kLoadTime.
    std::function<void(Scene&, PaidLoad&)> run;
    // Checks what the disturbance left, after the servers were killed.
    std::function<void(Scene&)> check = [](Scene&) {};
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

class SharedDatabase : public testing::TestWithParam<Disturbance> {};

TEST_P(SharedDatabase, EveryPaidAnswerCostsOneCreditAndTheFileStaysSound) {
    Scene scene;
    ASSERT_FALSE(scene.sqlite3Shell.empty()) << "the sqlite3 shell is missing (scripts/deps.sh)";
    PaidLoad load(kLoadKey, kLoadThreads);
    for (int i = 0; i < GetParam().servers; ++i) {
        load.AddEndpoint(scene.StartServer().Endpoint());
    }
    ASSERT_FALSE(HasFailure());
    GetParam().run(scene, load);
    load.Stop();
    const long paid = load.Paid();
    EXPECT_GT(paid, 0);
    EXPECT_EQ(load.Failed(), 0) << load.LastFailure();
    // Whatever was committed must survive the end of every server.
    for (auto& server : scene.servers) server->Child().Signal(SIGKILL);
    for (auto& server : scene.servers) server->Child().Wait();

    EXPECT_EQ(CreditsOf(scene.db, kLoadKey), kGiven + scene.added - paid);
    EXPECT_EQ(IntegrityCheck(scene.db), "ok");
    GetParam().check(scene);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDatabase,
    testing::Values(
        // Each shell opens, reads and closes; its close checkpoints and deletes
        // the write-ahead log when it believes itself the last connection.
        Disturbance{"ShellReads", 1,
                    [](Scene& s, PaidLoad&) {
                        For(kLoadTime, [&] {
                            EXPECT_EQ(s.Shell({s.db, "SELECT count(*) FROM query_key;"}), 0);
                        });
                    }},
        Disturbance{"ShellBackup", 1,
                    [](Scene& s, PaidLoad&) {
                        int n = 0;
                        For(kLoadTime, [&] {
                            const std::string copy = s.dir.File("backup.db");
                            std::filesystem::remove(copy);
                            EXPECT_EQ(s.Shell({s.db, ".backup '" + copy + "'"}), 0);
                            ++n;
                        });
                        EXPECT_GT(n, 0);
                    },
                    [](Scene& s) {
                        EXPECT_EQ(IntegrityCheck(s.dir.File("backup.db")), "ok");
                        // With its secret beside it the copy is a working database.
                        std::filesystem::copy_file(
                            kovra::server::KeySecret::PathFor(s.db),
                            kovra::server::KeySecret::PathFor(s.dir.File("backup.db")));
                        EXPECT_GT(CreditsOf(s.dir.File("backup.db"), kLoadKey), 0);
                    }},
        // Writes that hold the write lock for a while, and a reader that keeps
        // an old snapshot across many spends.
        Disturbance{"OutsideWriterAndReader", 1,
                    [](Scene& s, PaidLoad&) {
                        OutsideConnection writer(s.db);
                        OutsideConnection reader(s.db);
                        For(kLoadTime, [&] {
                            reader.Exec("BEGIN; SELECT count(*) FROM query_key;");
                            writer.Exec(
                                "BEGIN IMMEDIATE; UPDATE device SET warranty = warranty || '';");
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            writer.Exec("COMMIT;");
                            std::this_thread::sleep_for(std::chrono::milliseconds(30));
                            reader.Exec("COMMIT;");
                        });
                    }},
        Disturbance{"KeyAdministration", 1,
                    [](Scene& s, PaidLoad&) {
                        s.Admin({"--add-key", "GONE-KEY", "--credits", "3"});
                        For(kLoadTime, [&] {
                            if (s.Admin({"--add-key", "NEW-KEY", "--credits", "5"}) == 0) {
                                s.newKeyCredits += 5;
                            }
                            if (s.Admin({"--add-key", kLoadKey, "--credits", "10"}) == 0) {
                                s.added += 10;
                            }
                        });
                        s.Admin({"--remove-key", "GONE-KEY"});
                        // The new key works on the running server at once.
                        const CallResult r =
                            CallService(s.servers[0]->Endpoint(), "353325060000001", "NEW-KEY");
                        EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault;
                    },
                    [](Scene& s) {
                        EXPECT_EQ(CreditsOf(s.db, "NEW-KEY"), s.newKeyCredits - 1);
                        EXPECT_EQ(CreditsOf(s.db, "GONE-KEY"), -1);
                    }},
        // Both start on the same file; one is restarted while the other serves.
        Disturbance{"SecondServerRestarted", 2,
                    [](Scene& s, PaidLoad& load) {
                        For(kLoadTime / 2,
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
                        ServerProcess& second = *s.servers[1];
                        load.RemoveEndpoint(second.Endpoint());
                        second.Child().Signal(SIGTERM);
                        EXPECT_EQ(second.Child().Wait(), 0) << second.Child().Output();
                        load.AddEndpoint(s.StartServer().Endpoint());
                        For(kLoadTime / 2,
                            [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A server killed at any moment keeps every credit it took: a paid answer
// that arrived was paid for, and only lookups left without an answer may have
// cost a credit without one.
TEST(SharedDatabaseKill, KillingAServerAtAnyMomentLosesNoCredit) {
    Scene scene;
    PaidLoad load(kLoadKey, kLoadThreads);
    load.AddEndpoint(scene.StartServer().Endpoint());
    load.AddEndpoint(scene.StartServer().Endpoint());
    ASSERT_FALSE(HasFailure());
    std::mt19937 random(std::random_device{}());
    const std::string shell = FindProgram("sqlite3");
    ASSERT_FALSE(shell.empty()) << "the sqlite3 shell is missing (scripts/deps.sh)";
    for (int round = 0; round < 6; ++round) {
        // Another process opens, reads and closes the file meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        ChildProcess reader(shell, {scene.db, "SELECT sum(credits) FROM query_key;"});
        EXPECT_EQ(reader.Wait(std::chrono::seconds(10)), 0) << reader.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        auto& victim = scene.servers[round % 2];
        victim->Child().Signal(SIGKILL);
        victim->Child().Wait();
        load.RemoveEndpoint(victim->Endpoint());
        victim = std::make_unique<ServerProcess>(KOVRA_SERVER_EXE, scene.db);
        ASSERT_TRUE(victim->Listening()) << victim->Child().Output();
        load.AddEndpoint(victim->Endpoint());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    load.Stop();
    for (auto& server : scene.servers) server->Child().Signal(SIGKILL);
    for (auto& server : scene.servers) server->Child().Wait();

    const std::int64_t credits = CreditsOf(scene.db, kLoadKey);
    EXPECT_GT(load.Paid(), 0);
    EXPECT_LE(credits, kGiven - load.Paid());
    EXPECT_GE(credits, kGiven - load.Paid() - load.Failed());
    EXPECT_EQ(IntegrityCheck(scene.db), "ok");
}

// A key still stored as a plain digest, spent through two servers at once:
// it is replaced once, and each of its credits is spent once.
TEST(SharedDatabaseOldFormat, TwoServersReplaceAPlainKeyOnceAndSpendEachCreditOnce) {
    TempDir dir;
    const std::string db = dir.File("old.db");
    constexpr int kCredits = 300;
    ASSERT_EQ(MakeOldFormatDatabase(db, {{"OLD-SHARED", kCredits}}), "");
    ServerProcess first(KOVRA_SERVER_EXE, db);
    ServerProcess second(KOVRA_SERVER_EXE, db);
    ASSERT_TRUE(first.Listening()) << first.Child().Output();
    ASSERT_TRUE(second.Listening()) << second.Child().Output();
    PaidLoad load("OLD-SHARED", kLoadThreads);
    load.AddEndpoint(first.Endpoint());
    load.AddEndpoint(second.Endpoint());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (load.Paid() < kCredits && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    load.Stop();
    EXPECT_EQ(load.Paid(), kCredits) << load.LastFailure();
    EXPECT_NE(load.LastFailure().find("查询密钥的次数已用完"), std::string::npos)
        << load.LastFailure();
    first.Child().Signal(SIGKILL);
    second.Child().Signal(SIGKILL);
    first.Child().Wait();
    second.Child().Wait();
    EXPECT_EQ(CreditsOf(db, "OLD-SHARED"), 0);
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &outside, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(outside, "SELECT key_digest FROM query_key", -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> stored;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        stored.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(outside);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].rfind("hmac-sha256:", 0), 0u) << stored[0];
    EXPECT_EQ(IntegrityCheck(db), "ok");
}

// Two servers starting at once on a new file make one secret between them:
// a key works through either.
TEST(SharedDatabaseNewFile, TwoServersStartingTogetherShareOneSecret) {
    TempDir dir;
    const std::string db = dir.File("new.db");
    const std::vector<std::string> args{"--port", "0", "--listen",  "127.0.0.1",
                                        "--db",   db,  "--demo-key"};
    ChildProcess first(KOVRA_SERVER_EXE, args);
    ChildProcess second(KOVRA_SERVER_EXE, args);
    const int ports[] = {WaitForListening(first), WaitForListening(second)};
    for (const int port : ports) {
        ASSERT_NE(port, 0) << first.Output() << second.Output();
        const CallResult r = CallService(EndpointAt(port), "353325060000001", "KOVRA-DEMO-KEY");
        EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault << r.result.value_or("");
    }
    EXPECT_EQ(CreditsOf(db, "KOVRA-DEMO-KEY"), 98);
}

TEST(MachineLimits, AFileSizeLimitGivesTheDatabaseFaultAndTheServerGoesOn) {
    Scene scene;
    // Room for the file and its shared memory, but for only a few pages of
    // write-ahead log.
    const auto size = std::filesystem::file_size(scene.db);
    const rlim_t limit = std::max<rlim_t>(size, 32768) + 8 * 4096;
    ChildOptions options;
    options.fileSizeLimit = limit;
    ServerProcess server(KOVRA_SERVER_EXE, scene.db, {}, options);
    ASSERT_TRUE(server.Listening()) << server.Child().Output();
    const std::string endpoint = server.Endpoint();

    long paid = 0;
    bool faulted = false;
    {
        // A reader keeps the log from being emptied, so that it must grow.
        OutsideConnection reader(scene.db);
        reader.Exec("BEGIN; SELECT count(*) FROM query_key;");
        for (int i = 0; i < 200 && !faulted; ++i) {
            const CallResult r = CallService(endpoint, "353325060000001", kLoadKey);
            if (IsPaidAnswer(r.result)) {
                ++paid;
            } else {
                EXPECT_NE(r.rc, SOAP_OK);
                EXPECT_EQ(r.fault, kDatabaseFault);
                faulted = true;
            }
        }
        EXPECT_TRUE(faulted) << "the log never reached the limit";
        const CallResult free = CallService(endpoint, "353325060000001", std::nullopt);
        EXPECT_EQ(free.rc, SOAP_OK) << free.fault << server.Child().Output();
        reader.Exec("COMMIT;");
    }
    // Once the log can start over, paid lookups succeed again.
    bool recovered = false;
    for (int i = 0; i < 100 && !recovered; ++i) {
        const CallResult r = CallService(endpoint, "353325060000001", kLoadKey);
        recovered = IsPaidAnswer(r.result);
        paid += recovered ? 1 : 0;
        if (!recovered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(recovered);
    server.Child().Signal(SIGTERM);
    EXPECT_EQ(server.Child().Wait(), 0) << server.Child().Output();
    EXPECT_EQ(CreditsOf(scene.db, kLoadKey), kGiven - paid);
    EXPECT_EQ(IntegrityCheck(scene.db), "ok");
}

// Who the child runs as: an ordinary user. As root, nobody; otherwise the
// test's own user, for whom modes already count.
std::optional<ChildOptions> OrdinaryUser() {
    ChildOptions options;
    if (::geteuid() != 0) return options;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
    return options;
}

struct UnwritableCase {
    const char* name;
    bool folderWritable;
    mode_t fileMode;
    mode_t secretMode;
    const char* says;  // what the message must say besides the file's name
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class FilesTheServerCannotUse : public testing::TestWithParam<UnwritableCase> {};

TEST_P(FilesTheServerCannotUse, AreRefusedAtStartWithAClearMessage) {
    const auto user = OrdinaryUser();
    if (!user) GTEST_SKIP() << "running as root and there is no user nobody to run as";
    TempDir dir;
    const auto folder = dir.Path() / "data";
    std::filesystem::create_directory(folder);
    const std::string db = (folder / "kovra-server.db").string();
    OpenDb(db);  // created, with its secret, and closed
    const std::string secret = kovra::server::KeySecret::PathFor(db);
    if (user->uid) {
        ASSERT_EQ(::chown(folder.c_str(), *user->uid, user->gid), 0);
        ASSERT_EQ(::chown(db.c_str(), *user->uid, user->gid), 0);
        ASSERT_EQ(::chown(secret.c_str(), *user->uid, user->gid), 0);
        ::chmod(dir.Path().c_str(), 0755);  // reachable by that user
    }
    // The build tree may lie below a folder that user cannot enter: a copy of
    // the server beside the data runs wherever the tree is.
    std::string exe = KOVRA_SERVER_EXE;
    if (user->uid) {
        const auto copy = dir.Path() / "kovra-server";
        std::filesystem::copy_file(KOVRA_SERVER_EXE, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
        exe = copy.string();
    }
    ASSERT_EQ(::chmod(db.c_str(), GetParam().fileMode), 0);
    ASSERT_EQ(::chmod(secret.c_str(), GetParam().secretMode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), GetParam().folderWritable ? 0755 : 0555), 0);

    const std::vector<std::vector<std::string>> commands{
        {"--port", "0", "--listen", "127.0.0.1", "--db", db},
        {"--add-key", "SOME-KEY", "--credits", "1", "--db", db}};
    for (const auto& args : commands) {
        ChildProcess server(exe, args, *user);
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1) << server.Output();
        EXPECT_NE(server.Output().find(db), std::string::npos) << server.Output();
        EXPECT_NE(server.Output().find(GetParam().says), std::string::npos) << server.Output();
        EXPECT_EQ(server.Output().find("listening"), std::string::npos) << server.Output();
    }
    // Back to usable: nothing was stored.
    ::chmod(folder.c_str(), 0755);
    ::chmod(db.c_str(), 0600);
    ::chmod(secret.c_str(), 0600);
    EXPECT_EQ(CreditsOf(db, "SOME-KEY"), -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesTheServerCannotUse,
                         testing::Values(UnwritableCase{"ReadOnlyFile", true, 0444, 0600,
                                                        "read-only"},
                                         UnwritableCase{"FolderWithoutRoomForTheLog", false, 0600,
                                                        0600, "-wal cannot be created"},
                                         UnwritableCase{"UnreadableSecret", true, 0600, 0000,
                                                        ".secret: Permission denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeySecretFile, LossWithKeysPresentStopsTheServer) {
    TempDir dir;
    const std::string db = dir.File("kovra-server.db");
    OpenDb(db);
    const std::string secret = kovra::server::KeySecret::PathFor(db);
    ASSERT_TRUE(std::filesystem::exists(secret));
    std::filesystem::rename(secret, dir.File("elsewhere"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "0", "--listen", "127.0.0.1", "--db", db},
          std::vector<std::string>{"--add-key", "A-KEY", "--credits", "1", "--db", db}}) {
        ChildProcess server(KOVRA_SERVER_EXE, args);
        EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1) << server.Output();
        EXPECT_NE(server.Output().find(secret + " is missing"), std::string::npos)
            << server.Output();
    }
    // Nothing was made up in its place; once back, every key works again.
    EXPECT_FALSE(std::filesystem::exists(secret));
    std::filesystem::rename(dir.File("elsewhere"), secret);
    ServerProcess server(KOVRA_SERVER_EXE, db);
    ASSERT_TRUE(server.Listening()) << server.Child().Output();
    const CallResult r = CallService(server.Endpoint(), "353325060000001", "KOVRA-DEMO-KEY");
    EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault;
    // The secret is never written to the log.
    std::ifstream in(secret);
    std::string text;
    std::getline(in, text);
    ASSERT_EQ(text.size(), 64u);
    server.Child().Signal(SIGTERM);
    EXPECT_EQ(server.Child().Wait(), 0);
    EXPECT_EQ(server.Child().Output().find(text), std::string::npos);
}

}  // namespace
