// SPDX-License-Identifier: GPL-3.0-or-later
// The summary before a paid batch: its first line says where the
// identifiers come from (a file, a paste, a picture). The dialog offscreen
// against a scripted loopback server. (Enter there: SummaryEnterTest.cpp.)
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

// Typing this key into the key field makes the batch a paid one, which is what brings up the
// summary.
constexpr char16_t kKey[] = u"KOVRA-DEMO-KEY";

enum class From { File, PastedList, DroppedPicture, PastedPicture };

// heading is the first line's expected start; the check at the end appends the full-width colon, a
// line break and the zero duplicates count to it.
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
    // The same three identifiers as the pasted list below, so both of those cases expect a count
    // of 3.
    std::ofstream(list) << "353325060000001\nF17QH2XYG5MQ\nH6WQ3K9MLD\n";
    const std::filesystem::path label = m_dir / "label.png";
    // The label picture carries four barcodes, so both picture cases expect a count of 4.
    MakeBoxLabel(label);
    MessageBoxRecorder boxes(IDYES);  // a pasted list: "是否批量查询？"
    // The file dialog is answered with the list's path, so the File case reads ids.txt.
    FileDialogRecorder files(list.u16string());
    CKovraDlg dlg;
    std::u16string summary;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), kKey);
        // Registered before the trigger, because the summary opens inside the trigger's own
        // handling; its text is read before Cancel closes it.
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
                // Runs the batch-from-file command as the system menu would.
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
        // Cancelling starts no lookup, so nothing should be left running.
        ASSERT_TRUE(WaitForWorkers());
        PressKey(h, VK_ESCAPE);
    });
    // ToUtf8 makes the summary readable in the failure message.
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

}  // namespace
}  // namespace kovra::test
