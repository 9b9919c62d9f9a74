// SPDX-License-Identifier: GPL-3.0-or-later
// What the history counts as paid, from the command line against the real
// kovra-server: only an answer that spent a credit, never a refusal of the
// key; and --query before paying again for what a paid lookup answered.
// Credits are counted in the server's own database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KovraRun.h"
#include "ServerProcess.h"
#include "SqliteNumber.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

class PaidAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_service.Listening()) << m_service.Log();
        WriteKey("key.txt", "KOVRA-DEMO-KEY");
        WriteKey("wrong-key.txt", "NO-SUCH-KEY");
    }
    void WriteKey(const std::string& name, const std::string& key) const {
        std::ofstream(m_dir / name) << key << "\n";
        ::chmod((m_dir / name).c_str(), 0600);
    }
    std::int64_t Credits() const {
        return SqliteNumber((m_dir / "kovra-server.db").string(),
                            "SELECT sum(credits) FROM query_key");
    }
    KovraRun Run(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--endpoint", m_service.Endpoint()});
        return RunKovra(m_dir, arguments);
    }

    TempDir m_temp{"kovra-paid"};
    const fs::path m_dir = m_temp.Path();
    ServerProcess m_service{KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string()};
};

TEST_F(PaidAnswer, ARefusedKeyIsNoPaidAnswerNowOrFromAnOlderHistory) {
    // The service refuses the key and spends nothing.
    const std::int64_t start = Credits();
    KovraRun run = Run({"--query", "353325060000001", "--key-file", "wrong-key.txt"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_NE(run.out.find("查询密钥无效"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "nothing paid before, so nothing to warn of";
    EXPECT_EQ(Credits(), start);

    // An older Kovra kept such refusals as paid.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir / "history.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "INSERT INTO answer (answered_at, identifier, paid, credits_left, "
                               "host, text) VALUES (1700000000, '353325060000019', 1, NULL, "
                               "'127.0.0.1', '查询密钥的次数已用完')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // Neither is served as the device's record: both are sent and paid.
    run = Run({"--query", "353325060000001", "--key-file", "key.txt", "--reuse-paid"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find("剩余查询次数: "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Credits(), start - 1);
    std::ofstream(m_dir / "ids.txt") << "353325060000019\n";
    run = Run({"--batch", "ids.txt", "--key-file", "key.txt", "--reuse-paid"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find("353325060000019,answered,"), std::string::npos) << run.out;
    EXPECT_EQ(Credits(), start - 2);

    // The history shows the refusals as free, the answers as paid.
    run = Run({"--history", "353325060000001", "--format", "json"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::size_t paid = run.out.find("\"paid\":true,\"credits_left\":");
    const std::size_t refused = run.out.find("\"paid\":false,\"credits_left\":null");
    EXPECT_NE(paid, std::string::npos) << run.out;
    EXPECT_NE(refused, std::string::npos) << run.out;
    EXPECT_LT(paid, refused) << "newest first";
    run = Run({"--history", "353325060000019"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find(" free (127.0.0.1)\n查询密钥的次数已用完\n"), std::string::npos)
        << run.out;
}

TEST_F(PaidAnswer, QueryWarnsBeforePayingAgainAndReusePaidTakesTheStoredAnswer) {
    const std::int64_t start = Credits();
    const std::vector<std::string> paid{"--query", "353325060000001", "--key-file", "key.txt"};
    KovraRun first = Run(paid);
    ASSERT_EQ(first.status, 0) << Describe(first);
    EXPECT_EQ(first.err, "");
    ASSERT_NE(first.out.find("剩余查询次数: 99\n"), std::string::npos) << first.out;

    // Asked again: it goes, as the script said, and says so.
    KovraRun again = Run(paid);
    ASSERT_EQ(again.status, 0) << Describe(again);
    EXPECT_NE(again.out.find("剩余查询次数: 98\n"), std::string::npos) << again.out;
    EXPECT_TRUE(
        again.err.starts_with("kovra: warning: a paid lookup answered 353325060000001 on 20"))
        << again.err;
    EXPECT_NE(again.err.find("--reuse-paid"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find('\n'), again.err.size() - 1) << "one line";
    EXPECT_EQ(Credits(), start - 2);

    // --reuse-paid: the newest stored answer, as it was printed, for nothing.
    std::vector<std::string> reuse = paid;
    reuse.push_back("--reuse-paid");
    KovraRun stored = Run(reuse);
    ASSERT_EQ(stored.status, 0) << Describe(stored);
    EXPECT_EQ(stored.out, again.out);
    EXPECT_TRUE(stored.err.starts_with("kovra: from the history: ")) << stored.err;
    EXPECT_EQ(Credits(), start - 2);

    // A free lookup pays nothing, so nothing is said.
    KovraRun free = Run({"--query", "353325060000001"});
    ASSERT_EQ(free.status, 0) << Describe(free);
    EXPECT_EQ(free.err, "");
    // --reuse-paid needs something to look up.
    KovraRun alone = Run({"--reuse-paid"});
    EXPECT_EQ(alone.status, 2) << Describe(alone);
    EXPECT_NE(alone.err.find("--reuse-paid needs --query or --batch"), std::string::npos)
        << alone.err;
}

}  // namespace
}  // namespace kovra::test
