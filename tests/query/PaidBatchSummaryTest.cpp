// SPDX-License-Identifier: GPL-3.0-or-later
// The summary before a paid batch: its first line says where the
// identifiers come from (a file, a paste, a picture), and Enter there, or a
// scanner's Enter, spends nothing: "取消" is its default button and has the
// focus. The dialog offscreen against a scripted loopback server.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "DialogTesting.h"
#include "Encoding.h"
#include "KovraDlg.h"
#include "LabelPictures.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

constexpr char16_t kKey[] = u"KOVRA-DEMO-KEY";

enum class From { File, PastedList, DroppedPicture, PastedPicture };

struct SourceCase {
    const char* name;
    From from;
    std::u16string heading;
    friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

class SummarySourceTest : public QueryDialogTest,
                          public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SummarySourceTest, NamesWhereTheIdentifiersComeFrom) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    const std::filesystem::path list = m_dir / "ids.txt";
    std::ofstream(list) << "353325060000001\nF17QH2XYG5MQ\nH6WQ3K9MLD\n";
    const std::filesystem::path label = m_dir / "label.png";
    MakeBoxLabel(label);
    MessageBoxRecorder boxes(IDYES);  // a pasted list: "是否批量查询？"
    FileDialogRecorder files(list.u16string());
    CKovraDlg dlg;
    std::u16string summary;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), kKey);
        OnNextDialog([&](HWND s) {
            summary = TextOf(GetDlgItem(s, IDC_SUMMARY_TEXT));
            // Inside the drop's own handling, which the input is still
            // waiting for: the click returns once delivered.
            AsyncInput async;
            Click(GetDlgItem(s, IDCANCEL));
        });
        const HWND field = GetDlgItem(h, IDC_SERIAL_EDIT);
        switch (GetParam().from) {
            case From::File:
                SendMessageW(h, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
                break;
            case From::PastedList:
                QGuiApplication::clipboard()->setText(
                    "353325060000001\r\nF17QH2XYG5MQ\r\nH6WQ3K9MLD\r\n");
                PressKey(field, 'V', kCtrl);
                break;
            case From::DroppedPicture:
                DropFiles(h, {label.u16string()});
                break;
            case From::PastedPicture:
                QGuiApplication::clipboard()->setImage(QImage(QString::fromStdString(label)));
                PressKey(field, 'V', kCtrl);
                break;
        }
        ASSERT_TRUE(WaitForWorkers());
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(summary.starts_with(GetParam().heading + u"：\n重复的 0 个")) << ToUtf8(summary);
    EXPECT_EQ(server.connections(), 0U) << "cancelled: nothing sent";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SummarySourceTest,
    ::testing::Values(SourceCase{"File", From::File, u"文件中共有 3 个编号"},
                      SourceCase{"PastedList", From::PastedList, u"粘贴的内容中共有 3 个编号"},
                      SourceCase{"DroppedPicture", From::DroppedPicture, u"图片中共有 4 个编号"},
                      SourceCase{"PastedPicture", From::PastedPicture, u"图片中共有 4 个编号"}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter wherever the focus is when the summary opens: on a check box that
// can be ticked (a wrong check digit in the file), or with both boxes
// disabled (nothing but fresh identifiers).
struct EnterCase {
    const char* name;
    const char* file;
    friend void PrintTo(const EnterCase& c, std::ostream* os) { *os << c.name; }
};

class SummaryEnterTest : public QueryDialogTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(SummaryEnterTest, EnterSpendsNothing) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    const std::filesystem::path list = m_dir / "ids.txt";
    std::ofstream(list) << GetParam().file;
    MessageBoxRecorder boxes;
    FileDialogRecorder files(list.u16string());
    CKovraDlg dlg;
    bool focusOnCancel = false, endedByEnter = false;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), kKey);
        OnNextDialog([&](HWND s) {
            focusOnCancel = GetFocus() == GetDlgItem(s, IDCANCEL);
            PressKey(s, VK_RETURN);
            endedByEnter = !IsWindowVisible(s);
        });
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
        ASSERT_TRUE(WaitForWorkers());
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(focusOnCancel);
    EXPECT_TRUE(endedByEnter) << "Enter ends the summary";
    EXPECT_EQ(shown, u"") << "no batch ran";
    EXPECT_EQ(server.connections(), 0U);
    EXPECT_TRUE(boxes.Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, SummaryEnterTest,
    ::testing::Values(EnterCase{"WithABoxToTick", "353325060000019\n353325060000028\n"},
                      EnterCase{"FreshOnly", "353325060000019\n353325060000035\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovra::test
