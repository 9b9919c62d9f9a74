// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server and the files an operator hands it: --db values that are no
// file name, another program's SQLite database, a key secret other than the
// one the file records (also once every key is gone), the record changed
// under a running server, the file replaced or removed under it, a secret
// file others may read or write, and a key piped in with CR line ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "ChildProcess.h"
#include "KeySecret.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "StoreTestSupport.h"
#include "stdsoap2.h"

using namespace kovra::test;
using kovra::server::KeySecret;
using kovra::server::SqliteStore;

namespace {

constexpr const char* kImei = "353325060000001";  // a seeded device
constexpr const char* kDemoKey = "KOVRA-DEMO-KEY";
const char* const kDatabaseFault = "服务暂时无法查询，请稍后再试";
const std::string kKovraApplicationId = std::to_string(0x4B4F5652);  // "KOVR"

using Outcome = RunOutcome;

// A kovra-server run that ends by itself: key administration, or a start
// that is refused.
Outcome RunServer(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    return RunToEnd(KOVRA_SERVER_EXE, args, options, std::chrono::seconds(15));
}

// A start that must be refused; one that serves instead is stopped at once.
Outcome RefusedStart(const std::string& db, const std::vector<std::string>& more = {},
                     const ChildOptions& options = {}) {
    ServerProcess server(KOVRA_SERVER_EXE, db, more, options);
    EXPECT_FALSE(server.Listening()) << server.Log();
    Outcome outcome;
    outcome.status = server.Stop();
    outcome.output = server.Log();
    return outcome;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows the sqlite3 shell prints for the SQL.
std::string Shell(const std::string& db, const std::string& sql) {
    ChildProcess shell(FindProgram("sqlite3"), {db, sql}, {.output = ChildOutput::Separate});
    EXPECT_EQ(shell.Wait(std::chrono::seconds(10)), 0) << shell.Error();
    std::string rows = shell.Output();
    while (!rows.empty() && rows.back() == '\n') rows.pop_back();
    return rows;
}

std::int64_t CreditsOf(const std::string& db, const std::string& key,
                       const std::string& secret = {}) {
    std::string error;
    auto store = SqliteStore::Open(db, secret.empty() ? KeySecret::PathFor(db) : secret, &error);
    EXPECT_TRUE(store) << error;
    return store ? store->Credits(key).value_or(-1) : -2;
}

// --- --db values that are no file name -------------------------------------

struct NoFileCase {
    const char* name;
    std::string database;
    bool withSecretFile;
    const char* says;
};

void PrintTo(const NoFileCase& c, std::ostream* os) { *os << c.name; }

class DatabaseThatIsNoFile : public testing::TestWithParam<NoFileCase> {};

constexpr const char* kPassword = "Tr0ub4dor-and-3";

// The case's text with "{port}" replaced by the port.
std::string WithPort(std::string text, const std::string& port) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
        text.replace(at, 6, port);
    }
    return text;
}

TEST_P(DatabaseThatIsNoFile, IsRefusedWithoutAFileOrItsPassword) {
    TempDir workingFolder;
    TempDir elsewhere;
    ChildOptions inFolder;
    inFolder.workingDirectory = workingFolder.Path();
    std::vector<std::string> more;
    if (GetParam().withSecretFile) more = {"--secret-file", elsewhere.File("secret")};
    // Nobody listens there: a PostgreSQL form is reached for and refused
    // without a database server.
    const std::string port = std::to_string(ClosedPort());
    const std::string database = WithPort(GetParam().database, port);
    const std::string says = WithPort(GetParam().says, port);
    std::vector<Outcome> outcomes{RefusedStart(database, more, inFolder)};
    for (const char* action : {"--add-key", "--remove-key"}) {
        std::vector<std::string> args{action, "SOME-KEY", "--db", database};
        if (std::string_view(action) == "--add-key") args.insert(args.end(), {"--credits", "5"});
        args.insert(args.end(), more.begin(), more.end());
        outcomes.push_back(RunServer(args, inFolder));
    }
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(says), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(kPassword), std::string::npos) << outcome.output;
    }
    EXPECT_TRUE(std::filesystem::is_empty(workingFolder.Path()));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseThatIsNoFile,
    testing::Values(
        NoFileCase{"KeyValuePairs",
                   std::string("host=127.0.0.1 port={port} user=kovra password=") + kPassword +
                       " dbname=kovra",
                   true, " host=127.0.0.1 port={port} user=kovra dbname=kovra: cannot connect"},
        NoFileCase{"KeyValuePairsWithoutSecretFile",
                   std::string("host=127.0.0.1 port={port} password=") + kPassword, false,
                   "needs --secret-file"},
        NoFileCase{"SchemeInCapitals",
                   std::string("POSTGRESQL://kovra:") + kPassword + "@127.0.0.1:{port}/kovra", true,
                   "postgresql://kovra@127.0.0.1:{port}/kovra: cannot connect"},
        NoFileCase{"KeyValuePairsLibpqCannotRead",
                   std::string("host=127.0.0.1 password=") + kPassword + " x", true,
                   "libpq cannot read it"},
        NoFileCase{"AnotherScheme", std::string("mysql://kovra:") + kPassword + "@127.0.0.1/kovra",
                   true, "neither a PostgreSQL URI"},
        NoFileCase{"FileNameWithEquals", "kovra=1.db", false, "cannot hold \"=\""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- another program's database ----------------------------------------------

struct ForeignCase {
    const char* name;
    const char* sql;  // through the sqlite3 shell; null: an empty file
    const char* says;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class AnotherProgramsDatabase : public testing::TestWithParam<ForeignCase> {};

TEST_P(AnotherProgramsDatabase, IsRefusedAndLeftAsItWas) {
    ASSERT_FALSE(FindProgram("sqlite3").empty())
        << "the sqlite3 shell is missing (scripts/deps.sh)";
    TempDir dir;
    const std::string db = dir.File("theirs.db");
    Shell(db, GetParam().sql);
    const std::string before = Contents(db);
    ASSERT_FALSE(before.empty());
    const std::vector<Outcome> outcomes{
        RefusedStart(db), RunServer({"--add-key", "SOME-KEY", "--credits", "5", "--db", db}),
        RunServer({"--remove-key", "SOME-KEY", "--db", db})};
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, 1) << outcome.output;
        EXPECT_NE(outcome.output.find(db + ": "), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find(GetParam().says), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("nothing was changed"), std::string::npos) << outcome.output;
    }
    // No table, no journal mode, no secret: the same bytes, alone.
    EXPECT_EQ(Contents(db), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnotherProgramsDatabase,
    testing::Values(
        ForeignCase{
            "TablesOfItsOwn",
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
            "INSERT INTO notes (body) VALUES ('keep me');",
            "it is not a kovra-server database: it holds a schema of its own (tables notes)"},
        ForeignCase{"InWalMode", "PRAGMA journal_mode=WAL; CREATE TABLE notes (body TEXT);",
                    "it is not a kovra-server database"},
        ForeignCase{"ApplicationIdOfAnother",
                    "PRAGMA application_id = 1347571779; CREATE TABLE notes (body TEXT);",
                    "it is not a kovra-server database: its application_id 0x50525043"},
        ForeignCase{"KovraVersionButOtherTables",
                    "CREATE TABLE notes (body TEXT); PRAGMA user_version = 2;",
                    "its user_version says kovra-server schema 2, but it has no table tac"},
        ForeignCase{"KovraVersionWithOnlyTheKeys",
                    "CREATE TABLE query_key (key_digest TEXT PRIMARY KEY, credits INTEGER);"
                    "PRAGMA user_version = 2;",
                    "its user_version says kovra-server schema 2, but it has no table tac"},
        ForeignCase{"KovraTablesWithoutAColumn",
                    "CREATE TABLE tac (tac, model); CREATE TABLE serial_model (code, model);"
                    "CREATE TABLE device (id, model, purchase_date, purchase_country, warranty,"
                    " activation_lock);"
                    "CREATE TABLE query_key (key_digest); PRAGMA user_version = 2;",
                    "its table query_key has no column credits"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OwnCase {
    const char* name;
    std::function<void(const std::string& db)> make;
};

void PrintTo(const OwnCase& c, std::ostream* os) { *os << c.name; }

class KovrasOwnDatabase : public testing::TestWithParam<OwnCase> {};

// Files without the application_id that are Kovra's all the same: an empty
// one, and those of earlier versions. Each serves, and says whose it is.
TEST_P(KovrasOwnDatabase, ServesAndGainsTheApplicationId) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    GetParam().make(db);
    {
        ServerProcess server(KOVRA_SERVER_EXE, db);
        ASSERT_TRUE(server.Listening()) << server.Log();
        const CallResult r = CallService(server.Endpoint(), kImei, std::nullopt);
        EXPECT_EQ(r.rc, SOAP_OK) << r.fault;
        EXPECT_EQ(server.Stop(), 0) << server.Log();
    }
    EXPECT_EQ(Shell(db, "PRAGMA application_id;"), kKovraApplicationId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KovrasOwnDatabase,
    testing::Values(OwnCase{"EmptyFile", [](const std::string& db) { std::ofstream{db}; }},
                    OwnCase{"EarlierVersion",
                            [](const std::string& db) {
                                ASSERT_EQ(MakeOldFormatDatabase(db, {{"OLD-KEY", 3}}), "");
                            }},
                    OwnCase{"MadeBeforeTheApplicationId",
                            [](const std::string& db) {
                                ASSERT_TRUE(SqliteStore::Open(db, nullptr));
                                Shell(db, "PRAGMA application_id = 0;");
                            }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the key secret the file records --------------------------------------

std::string WriteSecret(const std::string& path) {
    std::ofstream(path) << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

// A file whose keys were all removed still records its secret: a server
// or an administrator with another one, or with none, is refused, and no
// secret is made up in place of a lost one.
TEST(RecordedSecret, StaysWhenEveryKeyIsGone) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    ServerProcess first(KOVRA_SERVER_EXE, db);
    ASSERT_TRUE(first.Listening()) << first.Log();
    ASSERT_EQ(RunServer({"--remove-key", kDemoKey, "--db", db}).status, 0);

    const std::string other = WriteSecret(dir.File("other.secret"));
    const std::string missing = dir.File("missing.secret");
    struct Attempt {
        std::string secret;
        const char* says;
    };
    for (const Attempt& attempt :
         {Attempt{other, " does not match"}, Attempt{missing, " is missing"}}) {
        SCOPED_TRACE(attempt.secret);
        const std::vector<Outcome> outcomes{
            RefusedStart(db, {"--secret-file", attempt.secret}),
            RunServer({"--add-key", "NEW-KEY", "--credits", "5", "--db", db, "--secret-file",
                       attempt.secret})};
        for (const Outcome& outcome : outcomes) {
            EXPECT_EQ(outcome.status, 1) << outcome.output;
            EXPECT_NE(outcome.output.find(attempt.secret + attempt.says), std::string::npos)
                << outcome.output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    // The secret beside the file lost: refused too, and not made anew.
    const std::string secret = KeySecret::PathFor(db);
    std::filesystem::rename(secret, dir.File("kept"));
    const Outcome lost = RunServer({"--add-key", "NEW-KEY", "--credits", "5", "--db", db});
    EXPECT_EQ(lost.status, 1) << lost.output;
    EXPECT_NE(lost.output.find(secret + " is missing"), std::string::npos) << lost.output;
    EXPECT_FALSE(std::filesystem::exists(secret));

    // Back in place, a new key works on the server that ran all along.
    std::filesystem::rename(dir.File("kept"), secret);
    ASSERT_EQ(RunServer({"--add-key", "NEW-KEY", "--credits", "5", "--db", db}).status, 0);
    const CallResult r = CallService(first.Endpoint(), kImei, "NEW-KEY");
    EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault << r.result.value_or("");
    EXPECT_EQ(first.Stop(), 0);
}

// When the record changes under a running server (here the file was set up
// again from outside with another secret), its secret is no longer the
// keys': it gives the database fault and says why, rather than answer a
// good key as invalid.
TEST(RecordedSecret, ChangedUnderARunningServerStopsItsPaidLookups) {
    ASSERT_FALSE(FindProgram("sqlite3").empty())
        << "the sqlite3 shell is missing (scripts/deps.sh)";
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    ServerProcess first(KOVRA_SERVER_EXE, db);
    ASSERT_TRUE(first.Listening()) << first.Log();
    EXPECT_TRUE(IsPaidAnswer(CallService(first.Endpoint(), kImei, kDemoKey).result));

    Shell(db, "DELETE FROM query_key; DELETE FROM service_info WHERE name = 'secret_check';");
    const std::string other = dir.File("other.secret");
    const Outcome added =
        RunServer({"--add-key", "THEIR-KEY", "--credits", "5", "--db", db, "--secret-file", other});
    ASSERT_EQ(added.status, 0) << added.output;

    for (const char* key : {"THEIR-KEY", "NEVER-ADDED"}) {
        const CallResult r = CallService(first.Endpoint(), kImei, key);
        EXPECT_NE(r.rc, SOAP_OK) << key << ": " << r.result.value_or("");
        EXPECT_EQ(r.fault, kDatabaseFault) << key;
    }
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_NE(first.Log().find("database failure: the database no longer records the key secret " +
                               KeySecret::PathFor(db)),
              std::string::npos)
        << first.Log();
    EXPECT_EQ(CreditsOf(db, "THEIR-KEY", other), 5);  // nothing spent
}

// --- the file replaced or removed under a running server ------------------

struct ReplacedCase {
    const char* name;
    bool restore;  // a backup moved over it; otherwise it is removed
};

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << c.name; }

class FileUnderARunningServer : public testing::TestWithParam<ReplacedCase> {};

// Once the path names another file (mv) or none, the server spends no more
// credits from the file it has open, and says why; the restored file stays
// as the backup was.
TEST_P(FileUnderARunningServer, StopsItsPaidLookups) {
    ASSERT_FALSE(FindProgram("sqlite3").empty())
        << "the sqlite3 shell is missing (scripts/deps.sh)";
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    ServerProcess server(KOVRA_SERVER_EXE, db);
    ASSERT_TRUE(server.Listening()) << server.Log();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsPaidAnswer(CallService(server.Endpoint(), kImei, kDemoKey).result));
    }
    const std::string backup = dir.File("backup.db");
    Shell(db, ".backup '" + backup + "'");
    // Spent after the backup: in the old file only.
    EXPECT_TRUE(IsPaidAnswer(CallService(server.Endpoint(), kImei, kDemoKey).result));
    if (GetParam().restore) {
        std::filesystem::rename(backup, db);
    } else {
        std::filesystem::remove(db);
    }

    // Lookups already under way may still be spent; then none is, within a
    // bound for a busy machine.
    bool refused = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!refused && std::chrono::steady_clock::now() < end) {
        const CallResult r = CallService(server.Endpoint(), kImei, kDemoKey);
        refused = r.fault == kDatabaseFault;
        if (!refused) {
            EXPECT_TRUE(IsPaidAnswer(r.result)) << r.fault;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_TRUE(refused) << server.Log();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CallService(server.Endpoint(), kImei, kDemoKey).fault, kDatabaseFault);
    }
    const CallResult free = CallService(server.Endpoint(), "H6WQ3K9MLD", std::nullopt);
    EXPECT_EQ(free.rc, SOAP_OK) << free.fault;
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_NE(server.Log().find("database failure: the database file " + db +
                                " was replaced or removed while the server ran"),
              std::string::npos)
        << server.Log();

    if (GetParam().restore) {
        EXPECT_EQ(IntegrityCheck(db), "ok");
        EXPECT_EQ(CreditsOf(db, kDemoKey), 97);  // as backed up
    } else {
        EXPECT_FALSE(std::filesystem::exists(db));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FileUnderARunningServer,
                         testing::Values(ReplacedCase{"BackupMovedOverIt", true},
                                         ReplacedCase{"Removed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the secret file's permissions ------------------------------------------

struct ModeCase {
    const char* name;
    mode_t mode;
    bool used;
    const char* says;  // null: nothing
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class SecretFileMode : public testing::TestWithParam<ModeCase> {};

// As ssh with a private key: a secret others may read is used with a
// warning, one others may write is refused.
TEST_P(SecretFileMode, DecidesWhetherItIsUsedAndWhatIsSaid) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    ASSERT_TRUE(SqliteStore::Open(db, nullptr));
    const std::string secret = KeySecret::PathFor(db);
    ASSERT_EQ(::chmod(secret.c_str(), GetParam().mode), 0);
    std::vector<Outcome> outcomes;
    if (GetParam().used) {
        ServerProcess server(KOVRA_SERVER_EXE, db);
        EXPECT_TRUE(server.Listening()) << server.Log();
        Outcome served;
        served.status = server.Stop();
        served.output = server.Log();
        outcomes.push_back(served);
    } else {
        outcomes.push_back(RefusedStart(db));
    }
    outcomes.push_back(RunServer({"--add-key", "SOME-KEY", "--credits", "5", "--db", db}));
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, GetParam().used ? 0 : 1) << outcome.output;
        if (GetParam().says) {
            EXPECT_NE(outcome.output.find(GetParam().says), std::string::npos) << outcome.output;
            EXPECT_NE(outcome.output.find("chmod 600 " + secret), std::string::npos)
                << outcome.output;
        } else {
            EXPECT_EQ(outcome.output.find("warning"), std::string::npos) << outcome.output;
        }
    }
    ::chmod(secret.c_str(), 0600);
    EXPECT_EQ(CreditsOf(db, "SOME-KEY"), GetParam().used ? 5 : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretFileMode,
    testing::Values(ModeCase{"OwnersAlone", 0600, true, nullptr},
                    ModeCase{"ReadableByTheGroup", 0640, true, nullptr},
                    ModeCase{"ReadableByEveryone", 0644, true,
                             "is readable by every user (mode 0644)"},
                    ModeCase{"WritableByTheGroup", 0620, false, "may be written by other users"},
                    ModeCase{"WritableByEveryone", 0602, false, "may be written by other users"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
