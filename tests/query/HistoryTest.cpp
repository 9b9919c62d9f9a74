// SPDX-License-Identifier: GPL-3.0-or-later
// The history in the dialog, against the real kovra-server with the demo
// key: the questions before a paid lookup that need not be paid, the
// summary before a paid batch, the history dialog, and a history that
// cannot be kept. Credits are counted in the server's own database.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "DialogTesting.h"
#include "Encoding.h"
#include "History.h"
#include "HistoryText.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "ServerProcess.h"
#include "SqliteNumber.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

// The paid key; each paid lookup with it that the service accepts lowers the credit sum in the
// server's database by one.
constexpr char16_t kKey[] = u"KOVRA-DEMO-KEY";

class HistoryDialogTest : public QueryDialogTest {
protected:
    void SetUp() override {
        // Each test starts from reset failure-notice state, a listening server, lookups aimed at
        // it, and a positive credit sum from which Spent counts down.
        ResetFailureNoticeForTesting();
        ASSERT_TRUE(m_service.Listening()) << m_service.Log();
        AimAt(m_service.Endpoint());
        m_start = Credits();
        ASSERT_GT(m_start, 0);
    }
    // Credits spent since the test began.
    std::int64_t Spent() const { return m_start - Credits(); }
    std::int64_t Credits() const {
        return SqliteNumber((m_dir / "kovra-server.db").string(),
                            "SELECT sum(credits) FROM query_key");
    }
    static void Query(HWND h, std::u16string_view identifier, std::u16string_view key) {
        Retype(GetDlgItem(h, IDC_KEY_EDIT), key);
        Retype(GetDlgItem(h, IDC_SERIAL_EDIT), identifier);
        Click(GetDlgItem(h, IDOK));
    }
    // The search resumes at at + 1, so overlapping matches count: "aaa" holds "aa" twice.
    static std::size_t Count(const std::u16string& text, std::u16string_view part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::u16string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }

    // A member, so the server starts when the fixture is built, before SetUp checks Listening;
    // m_dir belongs to the base class and is ready first.
    ServerProcess m_service{KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string()};
    std::int64_t m_start = 0;
};

// A paid lookup asked twice: declined (or a stray Enter: "否" is the
// default), the stored answer comes back for nothing; accepted, it is paid
// again.
struct AgainCase {
    // answer is the button the recorder returns to the question. spent is the expected credits: 1
    // for the first paid lookup, 2 when the repeat is accepted.
    const char* name;
    int answer;
    std::int64_t spent;
};

void PrintTo(const AgainCase& c, std::ostream* os) { *os << c.name; }

class PaidAgainTest : public HistoryDialogTest, public ::testing::WithParamInterface<AgainCase> {};

TEST_P(PaidAgainTest, AsksBeforePayingForAnAnswerKept) {
    MessageBoxRecorder boxes(GetParam().answer);
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        // Sequence: paid, then free, then paid. Only the second paid lookup meets a kept paid
        // answer, so exactly one question is expected.
        Query(h, u"353325060000001", kKey);
        // A free lookup of it is never asked.
        Query(h, u"353325060000001", u"");
        ASSERT_TRUE(boxes.Calls().empty());
        Query(h, u"353325060000001", kKey);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U);
    const std::u16string& question = boxes.Calls()[0].text;
    EXPECT_TRUE(question.starts_with(u"编号 353325060000001 已于 20")) << ToUtf8(question);
    EXPECT_TRUE(question.ends_with(u" 用收费查询Key查询过。是否再次扣费查询？"));
    EXPECT_EQ(boxes.Calls()[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(Spent(), GetParam().spent);
    if (GetParam().answer != IDYES) {
        // Declined: one note that the answer comes from history, and the remaining count of 99
        // appears twice, from the first paid answer and from the history copy.
        EXPECT_EQ(Count(shown, u"编号 353325060000001 的查询结果来自查询历史（查询于 20"), 1U);
        EXPECT_EQ(Count(shown, u"剩余查询次数: 99\r\n"), 2U) << "the stored answer again";
    } else {
        EXPECT_EQ(Count(shown, u"查询历史"), 0U);
        // Accepted: the service answers again and the remaining count drops to 98.
        EXPECT_EQ(Count(shown, u"剩余查询次数: 98\r\n"), 1U);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, PaidAgainTest,
                         ::testing::Values(AgainCase{"Declined", IDNO, 1},
                                           AgainCase{"Enter", kEnterAnswer, 1},
                                           AgainCase{"Accepted", IDYES, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// "否", or a stray Enter ("否" is the default), sends nothing.
class CheckDigitTest : public QueryDialogTest, public ::testing::WithParamInterface<int> {};

// Only the paid lookup of an identifier whose check digit is wrong asks first. On No or Enter
// nothing is sent and the result box stays empty. The free lookup that follows is the single
// connection, and it carries an empty key.
TEST_P(CheckDigitTest, AWrongCheckDigitIsAskedAboutAndNoSendsNothing) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes(GetParam());
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), kKey);
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000028");
        Click(GetDlgItem(h, IDOK));
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)), u"");
        // Free: never asked.
        Retype(GetDlgItem(h, IDC_KEY_EDIT), u"");
        Click(GetDlgItem(h, IDOK));
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, u"IMEI 校验位应为 7，输入的是 8。是否仍要扣费查询？");
    EXPECT_EQ(boxes.Calls()[0].type, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    ASSERT_EQ(server.connections(), 1U);
    EXPECT_EQ(ElementOf(server.request(0), "key"), std::string(""));
}

INSTANTIATE_TEST_SUITE_P(Answers, CheckDigitTest, ::testing::Values(IDNO, kEnterAnswer),
                         [](const auto& info) {
                             return std::string(info.param == IDNO ? "No" : "Enter");
                         });

void WriteIds(const std::filesystem::path& file) {
    // A repeated identifier, one paid for before, a wrong check digit, a
    // fresh one and a short one.
    std::ofstream(file) << "353325060000019\n353325060000019\n353325060000001\n"
                           "353325060000028\n353325060000035\nabc\n";
}

void RunBatchFile(HWND dialog, const std::filesystem::path& file) {
    // FileDialogRecorder answers the batch's file dialog with this path, and WaitForWorkers holds
    // the test until the batch ends.
    FileDialogRecorder files(file.u16string());
    SendMessageW(dialog, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
    ASSERT_TRUE(WaitForWorkers());
}

// The summary's two boxes: what they add to the credits announced, and what
// is then spent.
struct SummaryCase {
    // known includes identifiers already paid for, checkDigit includes those with a wrong check
    // digit, and credits is the count the confirmation must announce.
    const char* name;
    bool known;
    bool checkDigit;
    std::int64_t credits;
};

void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

class BatchSummaryTest : public HistoryDialogTest,
                         public ::testing::WithParamInterface<SummaryCase> {};

// The paid lookup of …001 first makes it known. Of the six lines, …019 twice and …035 are sent by
// default (2); each ticked box adds one, up to 4.
TEST_P(BatchSummaryTest, SpendsExactlyWhatItAnnounced) {
    const std::filesystem::path file = m_dir / "ids.txt";
    WriteIds(file);
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string summary, credits, shown;
    std::int64_t before = 0;
    RunModal(dlg, [&](HWND h) {
        Query(h, u"353325060000001", kKey);
        before = Spent();
        OnNextDialog([&](HWND s) {
            summary = TextOf(GetDlgItem(s, IDC_SUMMARY_TEXT));
            if (GetParam().known) Click(GetDlgItem(s, IDC_SUMMARY_KNOWN));
            if (GetParam().checkDigit) PressKey(GetDlgItem(s, IDC_SUMMARY_CHECK_DIGIT), VK_SPACE);
            credits = TextOf(GetDlgItem(s, IDC_SUMMARY_CREDITS));
            Click(GetDlgItem(s, IDOK));
        });
        RunBatchFile(h, file);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(summary,
              u"文件中共有 6 个编号：\n重复的 1 个（每个编号只查询一次，每行仍有结果）；\n"
              u"已用收费查询Key查询过的 1 个（默认不再查询，附上查询历史中的结果）；\n"
              u"校验位不正确的 1 个（默认不查询）；\n太短的 1 个（跳过）。");
    const std::string n = std::to_string(GetParam().credits);
    EXPECT_EQ(ToUtf8(credits),
              "将使用收费查询Key查询 " + n + " 个编号，扣除 " + n + " 次查询次数。是否继续？");
    // The service charges nothing for a wrong check digit; the summary
    // counts what is sent.
    EXPECT_EQ(Spent() - before, GetParam().credits - (GetParam().checkDigit ? 1 : 0));
    EXPECT_EQ(Count(shown, u"编号 353325060000019 的查询结果：\r\n"), 2U) << "every line answered";
    const std::u16string last =
        GetParam().known ? u"其中 0 个结果来自查询历史。" : u"其中 1 个结果来自查询历史。";
    EXPECT_EQ(Count(shown, last), 1U) << ToUtf8(shown);
    // When excluded, the wrong-check-digit line is still answered, with a note that it was not
    // looked up.
    EXPECT_EQ(Count(shown, u"IMEI 校验位应为 7，输入的是 8，未查询。"),
              GetParam().checkDigit ? 0U : 1U);
}

INSTANTIATE_TEST_SUITE_P(Boxes, BatchSummaryTest,
                         ::testing::Values(SummaryCase{"Defaults", false, false, 2},
                                           SummaryCase{"KnownIncluded", true, false, 3},
                                           SummaryCase{"CheckDigitIncluded", false, true, 3},
                                           SummaryCase{"BothIncluded", true, true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A free lookup and a paid lookup give two history rows. Searching WQ3 narrows them to one, and
// Append adds that answer after the existing text with a history note. Only the paid lookup
// spends.
TEST_F(HistoryDialogTest, TheHistoryDialogFindsAnAnswerAndAppendsIt) {
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string before, after, answer;
    int rows = -1, found = -1;
    std::u16string listName, searchName, answerName;
    RunModal(dlg, [&](HWND h) {
        Query(h, u"353325060000001", u"");
        Query(h, u"H6WQ3K9MLD", kKey);
        before = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        OnNextDialog([&](HWND d) {
            HWND list = GetDlgItem(d, IDC_HISTORY_LIST);
            listName = AccessibleName(list);
            searchName = AccessibleName(GetDlgItem(d, IDC_HISTORY_SEARCH));
            answerName = AccessibleName(GetDlgItem(d, IDC_HISTORY_ANSWER));
            rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            TypeText(GetDlgItem(d, IDC_HISTORY_SEARCH), u"WQ3");
            found = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            LVITEMW item{};
            // Setting LVIS_SELECTED on row 0 selects the one match, and the answer box is read
            // after that.
            item.state = item.stateMask = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
            answer = TextOf(GetDlgItem(d, IDC_HISTORY_ANSWER));
            Click(GetDlgItem(d, IDC_HISTORY_APPEND));
            PressKey(d, VK_ESCAPE);
        });
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_HISTORY, 0);
        after = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(listName, u"查询历史");
    EXPECT_EQ(searchName, u"编号");
    EXPECT_EQ(answerName, u"查询结果");
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(answer.starts_with(u"序列号: H6WQ3K9MLD")) << ToUtf8(answer);
    ASSERT_TRUE(after.starts_with(before));
    const std::u16string added = after.substr(before.size());
    EXPECT_TRUE(added.starts_with(u"编号 H6WQ3K9MLD 的查询结果来自查询历史（查询于 20"))
        << ToUtf8(added);
    EXPECT_NE(added.find(answer), std::u16string::npos);
    EXPECT_EQ(Spent(), 1);
}

// A key the service refused spent nothing: its answer is no paid one, so
// neither the next paid lookup of the identifier nor a paid batch of it
// offers it as one, and both are paid.
TEST_F(HistoryDialogTest, ARefusedKeysAnswerIsNotTakenForAPaidOne) {
    const std::filesystem::path file = m_dir / "ids.txt";
    std::ofstream(file) << "353325060000019\n353325060000035\n";
    MessageBoxRecorder boxes(IDNO);
    CKovraDlg dlg;
    std::u16string summary, shown;
    RunModal(dlg, [&](HWND h) {
        Query(h, u"353325060000001", u"NO-SUCH-KEY");
        Query(h, u"353325060000019", u"NO-SUCH-KEY");
        Query(h, u"353325060000001", kKey);
        OnNextDialog([&](HWND s) {
            summary = TextOf(GetDlgItem(s, IDC_SUMMARY_TEXT));
            Click(GetDlgItem(s, IDOK));
        });
        RunBatchFile(h, file);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(boxes.Calls().size(), 0U) << "nothing asked: nothing was paid for";
    EXPECT_EQ(Count(shown, u"查询密钥无效"), 2U) << ToUtf8(shown);
    EXPECT_NE(summary.find(u"已用收费查询Key查询过的 0 个"), std::u16string::npos)
        << ToUtf8(summary);
    EXPECT_EQ(Count(shown, u"其中 0 个结果来自查询历史。"), 1U) << ToUtf8(shown);
    EXPECT_EQ(Spent(), 3);
}

TEST_F(HistoryDialogTest, AHistoryThatCannotBeKeptIsToldOnceAndStopsNothing) {
    // A directory named history.db stops the history from being stored. Three lookups still run:
    // the repeated paid one is not asked about, both paid ones are charged, and the note appears
    // once, after the first answer.
    std::filesystem::create_directory(m_dir / "history.db");
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        Query(h, u"353325060000001", u"");
        Query(h, u"353325060000001", kKey);
        Query(h, u"353325060000001", kKey);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty()) << "nothing asked: nothing is known";
    EXPECT_EQ(Spent(), 2);
    EXPECT_EQ(Count(shown, u"注意：查询历史无法保存（"), 1U) << ToUtf8(shown);
    EXPECT_EQ(Count(shown, u"IMEI: 353325060000001\r\n"), 3U);
    EXPECT_TRUE(shown.starts_with(u"IMEI: 353325060000001\r\n"));
}

}  // namespace
}  // namespace kovra::test
