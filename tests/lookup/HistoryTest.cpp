// SPDX-License-Identifier: GPL-3.0-or-later
// The history store on its own (paid answers found again, search by part,
// the file's mode, files that are not the history) and the IMEI check
// digit shared by the dialog, its batch and the command line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "History.h"
#include "HistoryText.h"
#include "IdentifierList.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

struct CheckDigitCase {
    const char* name;
    const char* identifier;
    std::optional<char> expected;
};

void PrintTo(const CheckDigitCase& c, std::ostream* os) { *os << c.name; }

class CheckDigitTest : public ::testing::TestWithParam<CheckDigitCase> {};

TEST_P(CheckDigitTest, NamesTheDigitExpectedOnlyForAWrongImei) {
    EXPECT_EQ(WrongImeiCheckDigit(GetParam().identifier), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, CheckDigitTest,
    ::testing::Values(CheckDigitCase{"Right", "353325060000001", std::nullopt},
                      CheckDigitCase{"RightWithDoubledNine", "490154203237518", std::nullopt},
                      CheckDigitCase{"RightWithZero", "353325060000100", std::nullopt},
                      CheckDigitCase{"Wrong", "353325060000028", '7'},
                      CheckDigitCase{"WrongExpectingZero", "353325060000101", '0'},
                      CheckDigitCase{"FourteenDigits", "35332506000002", std::nullopt},
                      CheckDigitCase{"SixteenDigits", "3533250600000281", std::nullopt},
                      CheckDigitCase{"NotAllDigits", "35332506000002X", std::nullopt},
                      CheckDigitCase{"SerialNumber", "F17QH2XYG5MQ", std::nullopt},
                      CheckDigitCase{"BlankInside", "3533250600 0028", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class HistoryStoreTest : public ::testing::Test {
protected:
    TempDir m_temp{"kovra-history"};
    const std::filesystem::path m_file = m_temp.Path() / "history.db";
};

TEST_F(HistoryStoreTest, FindsPaidAnswersAndSearchesByPart) {
    History history(m_file.string());
    ASSERT_TRUE(history.ok()) << history.error();
    ASSERT_TRUE(history.Record({0, 100, "353325060000001", true, 99, "h", "paid one"}));
    ASSERT_TRUE(history.Record({0, 200, "353325060000001", false, {}, "h", "free one"}));
    ASSERT_TRUE(history.Record({0, 300, "50%_OFF12", false, {}, "h", "odd"}));

    const std::optional<HistoryEntry> paid = history.LastPaid("353325060000001");
    ASSERT_TRUE(paid.has_value());
    EXPECT_EQ(paid->answer, "paid one");
    EXPECT_EQ(paid->answeredAt, 100);
    EXPECT_EQ(paid->creditsLeft, 99);
    EXPECT_FALSE(history.LastPaid("35332506000000").has_value()) << "whole identifiers only";

    const auto all = history.Search("", 10);
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].answer, "odd") << "newest first";
    EXPECT_EQ(history.Search("0600", 10).size(), 2U);
    EXPECT_EQ(history.Search("0600", 1).at(0).answer, "free one");
    EXPECT_EQ(history.Search("%_", 10).size(), 1U) << "wildcards match themselves";
    EXPECT_EQ(history.Entries("353325060000001").size(), 2U);
    EXPECT_EQ(history.Count(), 3);

    struct stat st {};
    ASSERT_EQ(::stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(HistoryStoreTest, SeveralAnswersAtOnceAreKeptInOrderAsOneByOne) {
    History history(m_file.string());
    ASSERT_TRUE(history.ok()) << history.error();
    ASSERT_TRUE(history.Record(
        std::vector<HistoryEntry>{{0, 100, "353325060000001", true, 7, "h", "first"},
                                  {0, 0, "F17QH2XYG5MQ", false, {}, "h", "second, now"},
                                  {0, 300, "353325060000001", false, {}, "other", "third"}}));
    EXPECT_TRUE(history.Record(std::vector<HistoryEntry>{})) << "nothing to write";

    const auto all = history.Search("", 10);
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[2].answer, "first");
    EXPECT_EQ(all[2].creditsLeft, 7);
    EXPECT_TRUE(all[2].paid);
    EXPECT_EQ(all[1].answer, "second, now");
    EXPECT_GT(all[1].answeredAt, 1000000000) << "answered now";
    EXPECT_FALSE(all[1].creditsLeft.has_value()) << "no credits carried over from the first";
    EXPECT_EQ(all[0].host, "other");
    EXPECT_LT(all[2].id, all[1].id);
    EXPECT_LT(all[1].id, all[0].id);
}

TEST_F(HistoryStoreTest, AFileOfAnotherKindIsLeftAsItIs) {
    std::ofstream(m_file) << "just some text, not a database at all, long enough to be read";
    const auto before = std::filesystem::file_size(m_file);
    History history(m_file.string());
    EXPECT_FALSE(history.ok());
    EXPECT_FALSE(history.error().empty());
    EXPECT_FALSE(history.Record({0, 1, "353325060000001", false, {}, "h", "x"}));
    EXPECT_FALSE(history.Record(std::vector<HistoryEntry>{{0, 1, "1", false, {}, "h", "x"},
                                                          {0, 2, "2", false, {}, "h", "y"}}));
    EXPECT_FALSE(history.LastPaid("353325060000001").has_value());
    EXPECT_EQ(std::filesystem::file_size(m_file), before);
}

// Two Kovras starting at once: one is still writing to the history in the
// old journal mode while the other opens it and turns it to write-ahead
// logging. SQLite answers the second "busy" without waiting; the opening
// waits for the writer instead of giving the history up.
TEST_F(HistoryStoreTest, OpeningWaitsForAnotherWriterBeforeTurningToWriteAheadLogging) {
    {
        History made(m_file.string());
        ASSERT_TRUE(made.ok()) << made.error();
    }
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(m_file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=DELETE; BEGIN IMMEDIATE;"
                           "INSERT INTO answer (answered_at, identifier, paid, host, text)"
                           " VALUES (1, '353325060000001', 0, 'h', 'other');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(writer);
    std::thread commit([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    });
    History history(m_file.string());
    commit.join();
    sqlite3_close(writer);
    ASSERT_TRUE(history.ok()) << history.error();
    EXPECT_TRUE(history.Record({0, 2, "353325060000002", false, {}, "h", "mine"}));
    EXPECT_EQ(history.Count(), 2);
}

TEST(HistoryText, CreditsAndHostsAreReadFromWhatTheyComeIn) {
    EXPECT_EQ(CreditsLeftIn("IMEI: 1\r\n剩余查询次数: 97\r\n"), 97);
    EXPECT_EQ(CreditsLeftIn("IMEI: 1\r\n查询密钥无效"), std::nullopt);
    EXPECT_EQ(HostOf("https://kovra.example:8443/info.asmx"), "kovra.example");
    EXPECT_EQ(HostOf("http://[::1]:22689/info.asmx"), "::1");
    EXPECT_EQ(HostOf("http://127.0.0.1/info.asmx?x=1"), "127.0.0.1");
    EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace kovra::test
