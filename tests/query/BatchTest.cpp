// SPDX-License-Identifier: GPL-3.0-or-later
// Batch lookups and the saving of the result box, end to end: the dialog
// offscreen, files chosen through the file-dialog seam or dropped on it,
// lookups going to a scripted loopback server, boxes answered through the
// message-box seam.
#include <filesystem>
#include <fstream>

#include "DialogTesting.h"
#include "IdentifierList.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

// The warning expected once three lookups in a row have failed.
constexpr char16_t kNoConnection[] = u"无法连接到服务器，请稍候再试.";
// Caption of the progress dialog; FindDialog looks the dialog up by it.
constexpr char16_t kProgressCaption[] = u"批量查询";

// Binary mode, so the bytes reach the disk as given, with no newline translation, and the encoding
// cases stay exact.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes the byte order mark, then each UTF-16 unit in the chosen order; for example '#' (0x0023)
// becomes 23 00 little-endian and 00 23 big-endian.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

// Starts a batch from the system menu's command with the file chosen, and
// waits until it is through.
void RunBatch(HWND dialog, const std::filesystem::path& file) {
    // The recorder answers the one file dialog with this path. SendMessageW returns only after the
    // command is handled, and the wait for the workers covers the lookups run off the dialog's
    // thread.
    FileDialogRecorder files(file.u16string());
    SendMessageW(dialog, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
    ASSERT_TRUE(WaitForWorkers());
    ASSERT_EQ(files.Calls().size(), 1U);
    EXPECT_TRUE(files.Calls()[0].open);
}

// The result box text for one answered identifier: a heading line, the answer, then three CRLFs
// that separate it from the next entry.
std::u16string Answered(std::u16string_view id, std::u16string_view answer) {
    return u"编号 " + std::u16string(id) + u" 的查询结果：\r\n" + std::u16string(answer) +
           u"\r\n\r\n\r\n";
}
std::u16string Skipped(std::u16string_view id) {
    return u"编号 " + std::u16string(id) + u"：不是正确的IMEI或者序列号，已跳过。\r\n\r\n\r\n";
}
std::u16string Failed(std::u16string_view id) {
    return u"编号 " + std::u16string(id) + u"：查询失败，未能从服务器得到结果。\r\n\r\n\r\n";
}

// The same four identifiers in each file's form: answered, too short
// (skipped), failed, answered.
struct FileCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class BatchFileTest : public QueryDialogTest, public ::testing::WithParamInterface<FileCase> {};

// The server answers the connections in order. The 404 counts as a failure, and "&#xD;&#xA;" in
// the last answer shows as a CRLF in the box. 1234 is skipped without a connection, so four
// identifiers make three requests and the summary reads 4 in all: 2 answered, 1 failed, 1 skipped.
TEST_P(BatchFileTest, AppendsEachIdentifierAndSumsUp) {
    const std::filesystem::path file = m_dir / "list.txt";
    WriteFile(file, GetParam().bytes);
    LoopbackHttpServer server(std::vector<Script>{
        answerWith(queryResponseAnswer("型号: iPhone 6")),
        answerWith(httpResponse("404 Not Found", "<html>no</html>", "text/html")),
        answerWith(queryResponseAnswer("H6WQ3K9MLD&#xD;&#xA;第二行"))});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        RunBatch(h, file);
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)),
                  Answered(u"353325060000001", u"型号: iPhone 6") + Skipped(u"1234") +
                      Failed(u"F17QH2XYG5MQ") + Answered(u"H6WQ3K9MLD", u"H6WQ3K9MLD\r\n第二行") +
                      u"批量查询完成：共 4 个编号，成功 2 个，失败 1 个，跳过 1 个，取消 0 个。"
                      u"\r\n\r\n\r\n");
        EXPECT_EQ(FindDialog(kProgressCaption), nullptr) << "the progress dialog closed";
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDOK)));
        EXPECT_FALSE(IsBusyCursorShown());
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty()) << "no box for a skipped or failed line";
    ASSERT_EQ(server.connections(), 3U);
    // The requests come in file order, with the skipped identifier left out.
    const char* sent[] = {"353325060000001", "F17QH2XYG5MQ", "H6WQ3K9MLD"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ElementOf(server.request(i), "str"), std::string(sent[i]));
    // No key was typed, so the request carries an empty key element.
    EXPECT_EQ(ElementOf(server.request(0), "key"), std::string(""));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "config.ini")) << "no key, nothing stored";
}

// Written as UTF-16 in both byte orders. It holds a comment, an identifier padded with spaces and
// a blank line, and it ends without a newline.
const char16_t kListText[] =
    u"# 供应商清单\r\n353325060000001\r\n  1234  \r\n\r\nF17QH2XYG5MQ\r\nH6WQ3K9MLD";

// Every case holds the same four identifiers. In CSV only the first column counts, quoted or not,
// and a comma inside quotes in a later column does not split it; the tab case takes the text
// before the first tab.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchFileTest,
    ::testing::Values(
        FileCase{"Utf8WithCommentsAndBlanks",
                 "# \xE4\xBE\x9B\xE5\xBA\x94\xE5\x95\x86\n353325060000001\n  1234  \n\n"
                 "\t# not this one\nF17QH2XYG5MQ\nH6WQ3K9MLD\n"},
        FileCase{"Utf16LittleEndianWithBom", Utf16(kListText, false)},
        FileCase{"Utf16BigEndianWithBom", Utf16(kListText, true)},
        FileCase{"CsvFirstColumn",
                 "\"353325060000001\",iPhone 6,\"a, b\"\r\n1234,x\r\nF17QH2XYG5MQ,\"Mac\"\r\n"
                 "H6WQ3K9MLD,,\r\n"},
        FileCase{"TabSeparated",
                 "353325060000001\tiPhone 6\n1234\tx\nF17QH2XYG5MQ\ty\n"
                 "H6WQ3K9MLD\tz\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The paid key: the person sees the summary first, and cancelling it sends
// nothing.
struct KeyCase {
    const char* name;
    int answer;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class BatchKeyTest : public QueryDialogTest, public ::testing::WithParamInterface<KeyCase> {};

// With a key typed, the summary dialog appears before any lookup. It counts 2 identifiers, because
// 1234 is skipped, and OK or Escape there decides whether anything is sent or stored.
TEST_P(BatchKeyTest, AsksBeforeSpendingCredits) {
    const bool yes = GetParam().answer == IDOK;
    const std::filesystem::path file = m_dir / "list.txt";
    // The short one is skipped, and costs nothing: two are counted.
    WriteFile(file, "353325060000001\n1234\nF17QH2XYG5MQ\n");
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    std::u16string credits;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"KOVRA-DEMO-KEY");
        // Set up before RunBatch: the summary is modal and opens while the system command is being
        // handled, so the handler must already be in place.
        OnNextDialog([&](HWND summary) {
            credits = TextOf(GetDlgItem(summary, IDC_SUMMARY_CREDITS));
            if (yes)
                Click(GetDlgItem(summary, IDOK));
            else
                PressKey(summary, VK_ESCAPE);
        });
        RunBatch(h, file);
        const std::u16string box = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        // When cancelled, the result box stays empty, with not even a summary line.
        if (yes)
            EXPECT_NE(box.find(u"成功 2 个"), std::u16string::npos) << "the batch ran";
        else
            EXPECT_EQ(box, u"");
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(credits, u"将使用收费查询Key查询 2 个编号，扣除 2 次查询次数。是否继续？");
    if (yes) {
        ASSERT_EQ(server.connections(), 2U);
        // The key goes out with every lookup; the second request is checked as a sample.
        EXPECT_EQ(ElementOf(server.request(1), "key"), std::string("KOVRA-DEMO-KEY"));
        EXPECT_EQ(StoredKey(), std::string("KOVRA-DEMO-KEY"));
    } else {
        EXPECT_EQ(server.connections(), 0U);
        EXPECT_EQ(StoredKey(), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, BatchKeyTest,
                         ::testing::Values(KeyCase{"Query", IDOK}, KeyCase{"Cancel", IDCANCEL}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that are no list of identifiers: refused with one warning.
struct RefusedCase {
    const char* name;
    std::string bytes;
    std::u16string warning;
    std::size_t blanks = 0;  // written after bytes: large files are made when needed
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class BatchRefusedTest : public QueryDialogTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

// Makes n distinct 15-digit identifiers: "35332506" and then 1000000 + i, so i = 0 gives
// 353325061000000.
std::string Lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "35332506" + std::to_string(1000000 + i) + "\n";
    return text;
}

// A key is typed, so an accepted file would bring up the summary first; a refused file stops
// earlier, with a single warning box and no request.
TEST_P(BatchRefusedTest, WarnsAndSendsNothing) {
    const std::filesystem::path file = m_dir / "list.txt";
    WriteFile(file, GetParam().bytes + std::string(GetParam().blanks, ' '));
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"KOVRA-DEMO-KEY");
        RunBatch(h, file);
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)), u"");
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U) << "no question for a refused file";
    EXPECT_EQ(boxes.Calls()[0].text, GetParam().warning);
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING | MB_OK);
    EXPECT_EQ(server.connections(), 0U);
}

// NotText needs its explicit length of 16 because it holds NUL bytes. The two cap cases differ by
// one byte: a file of exactly kMaxBatchFileBytes spaces is read and found to hold no identifiers,
// while one byte more is refused for its size.
INSTANTIATE_TEST_SUITE_P(
    Files, BatchRefusedTest,
    ::testing::Values(
        RefusedCase{"NotText", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
                    u"所选文件不是文本文件，无法批量查询。\n请选择每行一个编号的文本文件"
                    u"（UTF-8 或带 BOM 的 UTF-16）。"},
        RefusedCase{"MoreThanAThousand", Lines(1001),
                    u"所选文件中的编号超过 1000 个，一次最多查询 1000 个编号。\n"
                    u"请把文件分成几份，分别查询。"},
        RefusedCase{"NoIdentifiers", "# nothing yet\n\n   \n", u"所选文件中没有要查询的编号。"},
        // The command line's cap: a file at it is read, a byte more is not.
        RefusedCase{"BlanksUpToTheSizeCap", "", u"所选文件中没有要查询的编号。",
                    kMaxBatchFileBytes},
        RefusedCase{"LargerThanTheSizeCap", "", u"所选文件太大，不像是编号列表，未作查询。",
                    kMaxBatchFileBytes + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// 1000 is the limit itself, so it is accepted; each identifier makes one connection and brings up
// no box.
TEST_F(QueryDialogTest, ThousandIdentifiersAreNotRefused) {
    const std::filesystem::path file = m_dir / "list.txt";
    WriteFile(file, Lines(1000));
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        RunBatch(h, file);
        const std::u16string box = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        EXPECT_NE(box.find(u"共 1000 个编号，成功 1000 个"), std::u16string::npos);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(server.connections(), 1000U);
}

// The second connection reads the request and never answers, so the second lookup hangs until it
// is cut. The third identifier is never sent.
TEST_F(QueryDialogTest, CancelStopsTheBatchAndAbandonsTheRunningLookup) {
    const std::filesystem::path file = m_dir / "list.txt";
    WriteFile(file, "353325060000001\nF17QH2XYG5MQ\nH6WQ3K9MLD\n");
    LoopbackHttpServer server(std::vector<Script>{answerWith(queryResponseAnswer("FIRST")),
                                                  {Step::readRequest(), Step::silence()}});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        AsyncInput async;
        // Sent directly, without RunBatch, because the test has to act while the batch is still
        // running.
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
        ASSERT_TRUE(WaitUntil([&] { return server.connections() == 2; }));
        ASSERT_FALSE(server.request(1).empty()) << "the second lookup went out";
        HWND progress = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            progress = FindDialog(kProgressCaption);
            return progress && TextOf(GetDlgItem(progress, IDC_BATCH_STATUS)) == u"正在查询 2/3";
        }));
        EXPECT_EQ(GetParent(progress), h) << "over the main dialog";
        EXPECT_EQ(TextOf(GetDlgItem(progress, IDC_BATCH_IDENTIFIER)), u"F17QH2XYG5MQ");
        // The bar stands at 1 because one lookup is finished while the second is pending.
        EXPECT_EQ(SendMessageW(GetDlgItem(progress, IDC_BATCH_PROGRESS), PBM_GETPOS, 0, 0), 1);
        // The main dialog answers behind it.
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"typed");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), u"typed");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IDOK)));

        Click(GetDlgItem(progress, IDCANCEL));
        ASSERT_TRUE(WaitUntil([] { return FindDialog(kProgressCaption) == nullptr; }));
        // Well within the call's own bound of 30 s: the running lookup was cut.
        EXPECT_TRUE(WaitForWorkers(10000)) << "the running lookup was cut";
        // Cancelling counts both the hanging lookup and the unsent one, so the summary reads 1
        // answered and 2 cancelled out of 3.
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)),
                  Answered(u"353325060000001", u"FIRST") +
                      u"批量查询已取消：共 3 个编号，成功 1 个，失败 0 个，跳过 0 个，取消 2 个。"
                      u"\r\n\r\n\r\n");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDOK)));
        EXPECT_FALSE(IsBusyCursorShown());
        PressKey(h, VK_ESCAPE);
    });
    // The program closed the silent connection; cancelling did not merely stop waiting on it.
    EXPECT_TRUE(server.clientHungUp(1, std::chrono::seconds(1)));
    EXPECT_EQ(server.connections(), 2U) << "nothing after the cancel";
    EXPECT_TRUE(boxes.Calls().empty());
}

// Every connection reads the request and then closes, so each lookup fails. The skipped 123 does
// not break the run, the third failure stops the batch, and 79049ABCA4S is counted as cancelled,
// which gives three connections for five identifiers.
TEST_F(QueryDialogTest, ThreeFailuresInARowStopTheBatchWithTheConnectionWarning) {
    const std::filesystem::path file = m_dir / "list.txt";
    // A skipped identifier between failures does not count as an answer.
    WriteFile(file, "353325060000001\n123\nF17QH2XYG5MQ\nH6WQ3K9MLD\n79049ABCA4S\n");
    LoopbackHttpServer server(Script{Step::readRequest(), Step::close()});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        RunBatch(h, file);
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)),
                  Failed(u"353325060000001") + Skipped(u"123") + Failed(u"F17QH2XYG5MQ") +
                      Failed(u"H6WQ3K9MLD") +
                      u"批量查询已中止（连续 3 次查询失败）：共 5 个编号，成功 0 个，失败 3 个，"
                      u"跳过 1 个，取消 1 个。\r\n\r\n\r\n");
        EXPECT_EQ(FindDialog(kProgressCaption), nullptr);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IDOK)));
        PressKey(h, VK_ESCAPE);
    });
    // Unlike single failures, stopping the batch brings up exactly one box, the connection
    // warning.
    ASSERT_EQ(boxes.Calls().size(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, kNoConnection);
    EXPECT_EQ(server.connections(), 3U);
}

// A dropped file starts the batch without any file dialog; the result is checked just as for a
// chosen file.
TEST_F(QueryDialogTest, FileDroppedOnTheDialogRunsABatch) {
    const std::filesystem::path file = m_dir / "dropped.txt";
    WriteFile(file, "353325060000001\n");
    LoopbackHttpServer server(answerWith(queryResponseAnswer("DROPPED")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        DropFiles(h, {file.u16string()});
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)),
                  Answered(u"353325060000001", u"DROPPED") +
                      u"批量查询完成：共 1 个编号，成功 1 个，失败 0 个，跳过 0 个，取消 0 个。"
                      u"\r\n\r\n\r\n");
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
}

// The last six entries, including a separator that has empty text, must follow each other in this
// order at the menu's end.
TEST_F(QueryDialogTest, SystemMenuOffersBatchAndSaveBeforeAbout) {
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        RightClick(h, POINT{2, 2});
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        const auto shown = PopupMenuTexts();
        ASSERT_GE(shown.size(), 6U);
        const std::vector<std::u16string> tail(shown.end() - 6, shown.end());
        EXPECT_EQ(tail, (std::vector<std::u16string>{u"批量查询(&B)...", u"保存结果(&S)...",
                                                     u"查询历史(&H)...", u"服务地址(&E)...", u"",
                                                     u"关于 Kovra(&A)..."}));
        // The first Escape closes the menu. The wait makes sure it is gone before the second
        // Escape closes the dialog.
        PressKey(h, VK_ESCAPE);
        ASSERT_TRUE(WaitUntil([] { return !IsPopupMenuOpen(); }));
        PressKey(h, VK_ESCAPE);
    });
}

// Saving the result box.

TEST_F(QueryDialogTest, SaveCancelledInTheFileDialogWritesNothing) {
    // A file dialog answered with an empty path counts as cancelled: the dialog is asked once, no
    // box appears and nothing is written to m_dir.
    MessageBoxRecorder boxes;
    FileDialogRecorder files(u"");
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        SetWindowTextW(GetDlgItem(h, IDC_RESULT_EDIT), AsWcstr(u"text"));
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_SAVE, 0);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(files.Calls().size(), 1U);
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

}  // namespace
}  // namespace kovra::test
