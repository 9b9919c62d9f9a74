// SPDX-License-Identifier: GPL-3.0-or-later
// A file-size limit (ulimit -f) below what the history and the results
// need, after the service has answered and a credit is spent: kovra tells
// it as a full disk, keeps the answers on standard error, exits 4 and
// leaves no file half written. Against the real kovra-server.
#include <gtest/gtest.h>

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

TEST(FileSizeLimit, IsToldAsAFullDiskAfterAPaidAnswer) {
    TempDir temp("kovra-fsize");
    const fs::path dir = temp.Path();
    ServerProcess service(KOVRA_SERVER_EXE, (dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    std::ofstream(dir / "key.txt") << "KOVRA-DEMO-KEY\n";
    ::chmod((dir / "key.txt").c_str(), 0600);
    std::ofstream(dir / "ids.txt") << "353325060000001\n";
    const auto credits = [&] {
        return SqliteNumber((dir / "kovra-server.db").string(),
                            "SELECT sum(credits) FROM query_key");
    };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
        const char* kept;  // the end of what standard error keeps
    };
    const Case cases[] = {
        {"an answer",
         {"--query", "353325060000001", "--output", "out.txt"},
         "kovra: cannot write the answer to out.txt: File too large (kept below on standard "
         "error)\n",
         "剩余查询次数: 99\n"},
        {"results",
         {"--batch", "ids.txt", "--output", "out.csv"},
         "kovra: cannot write the results to out.csv: File too large (kept below on standard "
         "error)\n",
         "剩余查询次数: 98\"\r\n"},
    };
    ChildOptions limited;
    limited.fileSizeLimit = 100;  // bytes: less than any answer, or a page of the history
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t before = credits();
        std::vector<std::string> arguments{"--endpoint", service.Endpoint(), "--key-file",
                                           "key.txt"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const KovraRun run = RunKovra(dir, arguments, limited);
        EXPECT_EQ(run.status, 4) << Describe(run);
        EXPECT_EQ(before - credits(), 1) << "the lookup was paid for";
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("kovra: warning: the answers are not kept in the history: "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.kept)) << run.err;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("out.")) << "left behind: " << name;
        }
    }
}

}  // namespace
}  // namespace kovra::test
