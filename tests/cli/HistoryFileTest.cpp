// SPDX-License-Identifier: GPL-3.0-or-later
// The history file as kovra finds it in its folder: one that is not the
// user's own is left alone with one warning, and --history prints what is
// kept one answer at a time, exactly as before, whatever its size.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <vector>

#include "KovraRun.h"
#include "LoopbackHttpServer.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;

struct stat StatOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

void Sql(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
}

class HistoryFile : public ::testing::Test {
protected:
    // A free lookup of 353325060000001 in folder dir.
    KovraRun Query(const fs::path& dir) const {
        return RunKovra(dir, {"--endpoint", m_server.url(), "--query", "353325060000001"});
    }

    TempDir m_temp{"kovra-history-file"};
    const fs::path m_dir = m_temp.Path();
    LoopbackHttpServer m_server{
        std::vector<Script>(8, answerWith(queryResponseAnswer("iPhone 12")))};
};

// A history in a folder that others may write: a file another user made for
// the answers, a hard link or a device in its place are written to by no
// lookup, and their mode stays; the lookup goes on with one warning.
TEST_F(HistoryFile, OneNotTheUsersOwnIsLeftAloneWithAWarning) {
    const passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* name;
        // Makes the file(s) in the folder; returns what must stay as it is.
        std::function<fs::path(const fs::path&)> make;
        const char* says;
    };
    const auto emptyFile = [](const fs::path& path, mode_t mode) {
        std::ofstream{path};
        ::chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"another user's, writable by all",
         [&](const fs::path& dir) {
             emptyFile(dir / "history.db", 0666);
             if (::geteuid() != 0 || !nobody) return fs::path();
             EXPECT_EQ(::chown((dir / "history.db").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             return dir / "history.db";
         },
         "history.db belongs to another user"},
        {"a hard link to another file",
         [&](const fs::path& dir) {
             emptyFile(dir / "notes.txt", 0644);
             fs::create_hard_link(dir / "notes.txt", dir / "history.db");
             return dir / "notes.txt";
         },
         "history.db has other names (hard links)"},
        {"a device",
         [&](const fs::path& dir) {
             // /dev/null's numbers; a pipe where devices may not be made.
             if (::mknod((dir / "history.db").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                 EXPECT_EQ(::mkfifo((dir / "history.db").c_str(), 0666), 0);
             }
             return dir / "history.db";
         },
         "history.db is not a regular file"},
        {"a symbolic link",
         [&](const fs::path& dir) {
             emptyFile(dir / "notes.txt", 0644);
             fs::create_symlink("notes.txt", dir / "history.db");
             return dir / "notes.txt";
         },
         "history.db is not a regular file"},
        {"a journal that is a hard link",
         [&](const fs::path& dir) {
             EXPECT_EQ(Query(dir).status, 0);  // a history of its own first
             emptyFile(dir / "notes.txt", 0644);
             fs::create_hard_link(dir / "notes.txt", dir / "history.db-wal");
             return dir / "notes.txt";
         },
         "history.db-wal has other names (hard links)"},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = m_dir / std::to_string(folder++);
        fs::create_directory(dir);
        const fs::path kept = c.make(dir);
        if (kept.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root and a user nobody\n";
            continue;
        }
        const struct stat before = StatOf(kept);
        const KovraRun run = Query(dir);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, "iPhone 12\n");
        EXPECT_EQ(run.err,
                  std::string("kovra: warning: the answers are not kept in the history: ") +
                      c.says + "; the lookups go on\n");
        const struct stat after = StatOf(kept);
        EXPECT_EQ(after.st_size, before.st_size) << "written to";
        EXPECT_EQ(after.st_mode, before.st_mode) << "its mode changed";
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
        // --history refuses it the same way.
        const KovraRun read = RunKovra(dir, {"--history", "353325060000001"});
        EXPECT_EQ(read.status, 1) << Describe(read);
        EXPECT_NE(read.err.find(c.says), std::string::npos) << read.err;
    }
}

// --history: the same bytes as ever, one answer at a time.
TEST_F(HistoryFile, HistoryPrintsEveryAnswerWithoutHoldingThemAll) {
    ASSERT_EQ(Query(m_dir).status, 0);
    const fs::path db = m_dir / "history.db";
    Sql(db, "DELETE FROM answer");
    Sql(db,
        "INSERT INTO answer (answered_at, identifier, paid, credits_left, host, text) VALUES "
        "(1700000000, '353325060000001', 1, 7, 'example.com', 'first\r\nline two'),"
        "(1700000060, '353325060000001', 0, NULL, '127.0.0.1', 'second \"q\"\r\n'),"
        "(1700000120, '353325060000019', 0, NULL, '127.0.0.1', 'another')");
    ChildOptions utc;
    utc.setEnv = {"TZ=UTC"};
    KovraRun run = RunKovra(m_dir, {"--history", "353325060000001"}, utc);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "2023-11-14 22:14:20 free (127.0.0.1)\nsecond \"q\"\n\n"
              "2023-11-14 22:13:20 paid, 7 credits left (example.com)\nfirst\nline two\n");
    run = RunKovra(m_dir, {"--history", "353325060000001", "--format", "json"}, utc);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "{\"identifier\":\"353325060000001\",\"answered_at\":\"2023-11-14T22:14:20Z\","
              "\"paid\":false,\"credits_left\":null,\"host\":\"127.0.0.1\",\"answer\":"
              "\"second \\\"q\\\"\"}\n"
              "{\"identifier\":\"353325060000001\",\"answered_at\":\"2023-11-14T22:13:20Z\","
              "\"paid\":true,\"credits_left\":7,\"host\":\"example.com\",\"answer\":"
              "\"first\\nline two\"}\n");

    // 400 answers of 256 KiB: 100 MiB kept, far less held at any time.
    constexpr std::int64_t kAnswers = 400;
    constexpr std::int64_t kAnswerBytes = 256 * 1024;
    Sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kAnswers) +
                ") INSERT INTO answer (answered_at, identifier, paid, credits_left, host, text) "
                "SELECT 1700000200 + i, '353325060000001', 0, NULL, '127.0.0.1', "
                "replace(hex(zeroblob(" +
                std::to_string(kAnswerBytes / 2) + ")), '0', 'x') FROM n");
    run = RunKovra(m_dir, {"--history", "353325060000001", "--format", "json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), kAnswers + 2);
    EXPECT_GT(run.out.size(), static_cast<std::size_t>(kAnswers * kAnswerBytes));
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer keeps what was freed in its quarantine, so a process
    // that streams looks like one that holds: the bound says nothing there.)
    EXPECT_LT(static_cast<std::int64_t>(run.usage.ru_maxrss) * 1024, kAnswers * kAnswerBytes / 2)
        << "peak memory (KiB): " << run.usage.ru_maxrss;
#endif

    // Standard output that takes nothing: status 4 and why; the answers
    // stay where they are.
    ChildOptions full;
    full.output = ChildOutput::Separate;
    full.workingDirectory = m_dir;
    ChildProcess shell("/bin/sh",
                       {"-c", "exec \"$0\" --history 353325060000001 >/dev/full", KOVRA_EXE}, full);
    EXPECT_EQ(shell.Wait(std::chrono::seconds(60)), 4) << shell.Error();
    EXPECT_EQ(shell.Error(),
              "kovra: cannot write the stored answers to standard output: No space left on "
              "device (they stay in the history)\n");
}

}  // namespace
}  // namespace kovra::test
