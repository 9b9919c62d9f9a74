// SPDX-License-Identifier: GPL-3.0-or-later
// The README's demo key: only a database made with --demo-key holds it,
// labelled "demo", and every start of a server names it while it holds
// credits, also in a database of an earlier version that holds it without
// a label.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"

using namespace kovra::test;

namespace {

constexpr const char* kDemoLine = "warning: the database holds the demo key KOVRA-DEMO-KEY with";

RunOutcome Admin(std::vector<std::string> args, const std::string& db) {
    args.insert(args.end(), {"--db", db});
    return RunToEnd(KOVRA_SERVER_EXE, args);
}

bool Sql(const std::string& db, const std::string& sql) {
    sqlite3* connection = nullptr;
    const bool ok = sqlite3_open(db.c_str(), &connection) == SQLITE_OK &&
                    sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(connection);
    return ok;
}

// The server's start-up lines (up to its "listening on" line and what
// follows at once), then a SIGTERM.
std::string StartUp(const std::vector<std::string>& args) {
    ChildOptions options;
    options.parentDeathSignal = SIGKILL;
    ChildProcess server(KOVRA_SERVER_EXE, args, options);
    EXPECT_NE(WaitForListening(server), 0) << server.Output();
    EXPECT_EQ(server.Stop(), 0) << server.Output();
    return server.Output();
}

TEST(DemoKey, OnlyADatabaseMadeWithTheOptionHoldsItAndEachStartNamesIt) {
    TempDir dir("kovra-demo");
    const std::string plain = dir.File("plain.db");
    const std::string demo = dir.File("demo.db");
    auto serve = [](const std::string& db, bool withDemoKey) {
        std::vector<std::string> args{"--listen", "127.0.0.1", "--port", "0", "--db", db};
        if (withDemoKey) args.push_back("--demo-key");
        return StartUp(args);
    };

    // Without the option: no key at all, and nothing to name.
    EXPECT_EQ(serve(plain, false).find("KOVRA-DEMO-KEY"), std::string::npos);
    EXPECT_EQ(Admin({"--list-keys", "--format", "json"}, plain).output, "");
    // The option makes no key in a database that is already there.
    EXPECT_EQ(serve(plain, true).find("KOVRA-DEMO-KEY"), std::string::npos);
    EXPECT_EQ(Admin({"--list-keys", "--format", "json"}, plain).output, "");

    // With it: the key, labelled, and the line at every start.
    const std::string first = serve(demo, true);
    EXPECT_NE(first.find(std::string(kDemoLine) + " 100 credits"), std::string::npos) << first;
    const RunOutcome keys = Admin({"--list-keys", "--format", "json"}, demo);
    EXPECT_NE(keys.output.find("\"label\":\"demo\",\"credits\":100,"), std::string::npos)
        << keys.output;
    const std::string again = serve(demo, false);
    EXPECT_NE(again.find(kDemoLine), std::string::npos) << again;

    // A demo key without a label, as earlier versions made it in every
    // database, is named all the same.
    ASSERT_EQ(Admin({"--set-key", "1", "--label", ""}, demo).status, 0);
    const std::string unlabelled = serve(demo, false);
    EXPECT_NE(unlabelled.find(kDemoLine), std::string::npos) << unlabelled;
    EXPECT_NE(Admin({"--list-keys", "--format", "json"}, demo).output.find("\"label\":\"\""),
              std::string::npos);

    // Spent, it is no longer worth a line.
    ASSERT_TRUE(Sql(demo, "UPDATE query_key SET credits = 0"));
    const std::string spent = serve(demo, false);
    EXPECT_EQ(spent.find("KOVRA-DEMO-KEY"), std::string::npos) << spent;
}

// A database made by a key command gets the demo key only when asked too.
TEST(DemoKey, KeyCommandsMakeADatabaseWithItOnlyWhenAsked) {
    TempDir dir("kovra-demo");
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "--demo-key" : "without --demo-key");
        const std::string db = dir.File(asked ? "asked.db" : "not-asked.db");
        std::vector<std::string> args{"--add-key", "SHOP-1", "--credits", "5"};
        if (asked) args.push_back("--demo-key");
        ASSERT_EQ(Admin(args, db).status, 0);
        const RunOutcome keys = Admin({"--list-keys", "--format", "json"}, db);
        EXPECT_EQ(keys.output.find("\"label\":\"demo\"") != std::string::npos, asked)
            << keys.output;
    }
}

}  // namespace
