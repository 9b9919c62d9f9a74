// SPDX-License-Identifier: GPL-3.0-or-later
// --user-folder: the user's own folder for Kovra, made when missing and
// entered before any file is used, wherever the program was started; one
// that cannot be made leaves the run where it started, with a warning.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KovraRun.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

class UserFolder : public ::testing::Test {
protected:
    TempDir m_temp{"kovra-user-folder"};
    const fs::path m_root = m_temp.Path();
    const fs::path m_start = m_root / "start";
    LoopbackHttpServer m_server{
        std::vector<Script>(8, answerWith(queryResponseAnswer("iPhone 12")))};

    void SetUp() override { fs::create_directory(m_start); }

    // kovra in the start folder with the environment given; HOME and
    // XDG_CONFIG_HOME are always the test's, never the user's.
    KovraRun Run(const std::vector<std::string>& arguments, std::vector<std::string> setEnv,
                 std::vector<std::string> unsetEnv = {}) const {
        ChildOptions options;
        options.setEnv = std::move(setEnv);
        options.unsetEnv = std::move(unsetEnv);
        return RunKovra(m_start, arguments, options);
    }
};

// Where the folder is, by XDG_CONFIG_HOME and HOME as the desktop menu's
// launcher reads them; the folder and its missing parents are made, the
// folder for its owner alone; the history, config.ini and a relative
// --output are the folder's.
TEST_F(UserFolder, IsMadeWhereTheLauncherWouldAndHoldsTheFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> setEnv;
        std::vector<std::string> unsetEnv;
        fs::path folder;
    };
    const std::vector<Case> cases{
        {"absolute XDG_CONFIG_HOME",
         {"XDG_CONFIG_HOME=" + (m_root / "xdg" / "deeper").string(),
          "HOME=" + (m_root / "unused-home").string()},
         {},
         m_root / "xdg" / "deeper" / "kovra"},
        {"relative XDG_CONFIG_HOME",
         {"XDG_CONFIG_HOME=relative", "HOME=" + (m_root / "home1").string()},
         {},
         m_root / "home1" / ".config" / "kovra"},
        {"no XDG_CONFIG_HOME",
         {"HOME=" + (m_root / "home2").string()},
         {"XDG_CONFIG_HOME"},
         m_root / "home2" / ".config" / "kovra"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KovraRun first =
            Run({"--user-folder", "--endpoint", m_server.url(), "--query", "353325060000001"},
                c.setEnv, c.unsetEnv);
        ASSERT_EQ(first.status, 0) << Describe(first);
        EXPECT_EQ(first.err, "");
        struct stat st {};
        ASSERT_EQ(::stat(c.folder.c_str(), &st), 0) << c.folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::exists(c.folder / "history.db"));
        EXPECT_FALSE(fs::exists(m_start / "history.db"));

        // Its config.ini gives the endpoint; a relative --output lands there.
        std::ofstream(c.folder / "config.ini") << "[Info]\r\nendpoint=" << m_server.url() << "\r\n";
        const KovraRun second =
            Run({"--user-folder", "--query", "F17QH2XYG5MQ", "--output", "answer.txt"}, c.setEnv,
                c.unsetEnv);
        ASSERT_EQ(second.status, 0) << Describe(second);
        EXPECT_TRUE(fs::exists(c.folder / "answer.txt"));
        EXPECT_FALSE(fs::exists(m_start / "answer.txt"));
        // An existing folder keeps the mode it has.
        ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

// A folder that cannot be made (a file stands in a parent's place) is named
// in one warning, and the run goes on in the folder it was started in.
TEST_F(UserFolder, OneThatCannotBeMadeLeavesTheRunWhereItStarted) {
    const fs::path file = m_root / "a-file";
    std::ofstream(file) << "not a folder\n";
    const KovraRun run =
        Run({"--user-folder", "--endpoint", m_server.url(), "--query", "353325060000001"},
            {"XDG_CONFIG_HOME=" + file.string()});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, "kovra: warning: cannot use " + (file / "kovra").string() +
                           " (Not a directory); staying in the current folder\n");
    EXPECT_TRUE(fs::exists(m_start / "history.db"));
}

// --scan reads no file of the folder: the option is refused with it, before
// the folder is made.
TEST_F(UserFolder, ScanRefusesItWithoutMakingTheFolder) {
    const fs::path xdg = m_root / "scan-xdg";
    const KovraRun run =
        Run({"--user-folder", "--scan", "label.png"}, {"XDG_CONFIG_HOME=" + xdg.string()});
    EXPECT_EQ(run.status, 2) << Describe(run);
    EXPECT_NE(run.err.find("--user-folder does not go with --scan"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(xdg));
}

}  // namespace
}  // namespace kovra::test
