// SPDX-License-Identifier: GPL-3.0-or-later
// --import-tac and --import-serial-models with what an operator may give
// them by mistake: a folder, a device without end, a file of classic Mac
// OS line ends; each is refused with a message that says what it is, and
// changes nothing. A good file is reported by rows added and replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerTestSupport.h"

using namespace kovra::test;

namespace {

RunOutcome Server(std::vector<std::string> args, const std::string& db) {
    args.insert(args.end(), {"--db", db});
    return RunToEnd(KOVRA_SERVER_EXE, args);
}

struct BadFile {
    const char* name;
    std::string path;  // relative to the test's folder unless absolute
    const char* says;
};

TEST(ModelImport, WhatIsNoCsvFileIsRefusedClearlyAndChangesNothing) {
    TempDir dir("kovra-import");
    const std::string db = dir.File("kovra.db");
    ASSERT_EQ(Server({"--list-keys"}, db).status, 0);  // makes the database
    const std::string before = Server({"--export-tac"}, db).output;
    std::filesystem::create_directory(dir.Path() / "folder");
    std::ofstream(dir.File("mac.csv")) << "tac,model\r35332506,iPhone 6 (A1586)\r01332700,X\r";
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const BadFile cases[] = {
        {"Folder", "folder", "it is a folder, not a CSV file"},
        {"EndlessDevice", "/dev/zero", "it is not a regular file"},
        {"PipeWithoutWriter", "fifo", "it is not a regular file"},
        {"CarriageReturnsAlone", "mac.csv", "line 1: a line ends in CR alone"},
        {"Missing", "missing.csv", "No such file or directory"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.starts_with('/') ? c.path : dir.File(c.path.c_str());
        for (const char* command : {"--import-tac", "--import-serial-models"}) {
            const RunOutcome run = Server({command, path}, db);
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("nothing was changed"), std::string::npos) << run.output;
        }
    }
    EXPECT_EQ(Server({"--export-tac"}, db).output, before);
}

TEST(ModelImport, SaysHowManyRowsWereAddedAndHowManyReplaced) {
    TempDir dir("kovra-import");
    const std::string db = dir.File("kovra.db");
    const std::string csv = dir.File("tac.csv");
    // One TAC of the seed, two new ones; CR LF line ends are fine.
    std::ofstream(csv) << "tac,model\r\n35332506,\"iPhone 6 (A1586, new name)\"\r\n"
                          "99000001,Test phone 1\r\n99000002,Test phone 2\r\n";
    const RunOutcome first = Server({"--import-tac", csv}, db);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find(": 2 added, 1 replaced;"), std::string::npos) << first.output;
    const RunOutcome again = Server({"--import-tac", csv}, db);
    EXPECT_NE(again.output.find(": 0 added, 3 replaced;"), std::string::npos) << again.output;
}

}  // namespace
