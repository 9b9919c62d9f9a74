// SPDX-License-Identifier: GPL-3.0-or-later
// Identifiers that come in without typing: a barcode scanner at the
// identifier field (it types and presses Enter), a pasted list, a picture
// of a label dropped on the dialog. The dialog offscreen against a
// scripted loopback server; boxes answered through the message-box seam.
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LabelPictures.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;
using namespace std::chrono_literals;

// After the lookup: the field has the focus and all of its text selected.
void ExpectReadyForTheNextScan(HWND dialog, std::u16string_view text) {
    const HWND field = GetDlgItem(dialog, IDC_SERIAL_EDIT);
    EXPECT_EQ(TextOf(field), text);
    EXPECT_EQ(GetFocus(), field);
    EXPECT_EQ(SelectionOf(field), std::make_pair(0, static_cast<int>(text.size())));
}

TEST_F(QueryDialogTest, AScannerTypesEnterAndTheNextScanReplacesTheField) {
    const std::string answer = queryResponseAnswer("OK");
    // The second lookup takes a second and a half, so that the next scan comes
    // while it runs.
    const Script slow{Step::readRequest(), Step::trickle(answer.substr(0, 15), 100ms),
                      Step::send(answer.substr(15)), Step::close()};
    LoopbackHttpServer server(std::vector<Script>{answerWith(answer), slow, answerWith(answer)});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        const HWND field = GetDlgItem(h, IDC_SERIAL_EDIT);
        // Typed by hand first, then scanned with the label's "S" prefix.
        TypeText(field, u"F17QH2XYG5MQ");
        PressKey(field, VK_RETURN);
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        ExpectReadyForTheNextScan(h, u"F17QH2XYG5MQ");

        // The next scan replaces the selected text; what is sent shows.
        TypeText(field, u"SF17QH2XYG5MQ");
        EXPECT_EQ(TextOf(field), u"SF17QH2XYG5MQ");
        {
            AsyncInput async;  // the keys return while the lookup runs
            PressKey(field, VK_RETURN);
            EXPECT_EQ(TextOf(field), u"F17QH2XYG5MQ");
            // A scan while the lookup runs stays in the field; its Enter
            // does nothing yet.
            TypeText(field, u"IMEI 1: 35-332506-000000-1");
            PressKey(field, VK_RETURN);
            EXPECT_EQ(RunningWorkers(), 1);
        }
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        EXPECT_EQ(TextOf(field), u"IMEI 1: 35-332506-000000-1");
        EXPECT_EQ(GetFocus(), field);
        PressKey(field, VK_RETURN);
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        ExpectReadyForTheNextScan(h, u"353325060000001");

        // Refused too: ready for the next.
        TypeText(field, u"abc");
        PressKey(field, VK_RETURN);
        ExpectReadyForTheNextScan(h, u"abc");
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U);  // the refusal of "abc"
    ASSERT_EQ(server.connections(), 3U);
    // Scanned as typed: the very same bytes.
    EXPECT_EQ(server.request(1), server.request(0));
    EXPECT_NE(server.request(2).find(">353325060000001<"), std::string::npos) << server.request(2);
}

struct PasteCase {
    const char* name;
    int answer;  // to the question
    bool batch;
};

void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class PasteTest : public QueryDialogTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, AListAsksWhetherToLookItAllUp) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes(GetParam().answer);
    QGuiApplication::clipboard()->setText(
        "353325060000001\r\nSF17QH2XYG5MQ\r\n\r\n35-693803-564380-9\r\n");
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        const HWND field = GetDlgItem(h, IDC_SERIAL_EDIT);
        TypeText(field, u"old");
        PressKey(field, 'V', kCtrl);
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        const std::u16string box = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        if (GetParam().batch) {
            EXPECT_NE(box.find(u"批量查询完成：共 3 个编号，成功 3 个"), std::u16string::npos);
            EXPECT_NE(box.find(u"编号 F17QH2XYG5MQ 的查询结果"), std::u16string::npos);
            EXPECT_EQ(TextOf(field), u"old");
        } else {
            EXPECT_EQ(box, u"");
            ExpectReadyForTheNextScan(h, u"353325060000001");
        }
        // One line pastes as any text does.
        QGuiApplication::clipboard()->setText("ABC");
        SetWindowTextW(field, u"");
        PressKey(field, 'V', kCtrl);
        EXPECT_EQ(TextOf(field), u"ABC");
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text, u"粘贴的内容包含 3 个编号，是否批量查询？");
    EXPECT_EQ(server.connections(), GetParam().batch ? 3U : 0U);
}

INSTANTIATE_TEST_SUITE_P(Answers, PasteTest,
                         ::testing::Values(PasteCase{"Yes", IDYES, true},
                                           PasteCase{"No", IDNO, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryDialogTest, ALabelPictureDroppedOnTheDialogRunsABatchOfItsBarcodes) {
    const std::filesystem::path picture = m_dir / "label.png";
    MakeBoxLabel(picture);
    const std::filesystem::path nothing = m_dir / "nothing.png";
    MakeNoBarcode(nothing);
    LoopbackHttpServer server(answerWith(queryResponseAnswer("DROPPED")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        DropFiles(h, {picture.u16string()});
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        const std::u16string box = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        std::size_t at = 0;
        for (const char* id : {kLabelImei, kLabelSerial, kLabelSecondImei, kLabelSecondSerial}) {
            const std::u16string line =
                u"编号 " + std::u16string(id, id + std::strlen(id)) + u" 的查询结果";
            at = box.find(line, at);
            EXPECT_NE(at, std::u16string::npos) << id;
        }
        EXPECT_NE(box.find(u"批量查询完成：共 4 个编号，成功 4 个"), std::u16string::npos);
        DropFiles(h, {nothing.u16string()});
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1U);
    EXPECT_EQ(boxes.Calls()[0].text,
              u"图片 nothing.png 中没有找到 IMEI 或序列号的条码，未作查询。");
    EXPECT_EQ(server.connections(), 4U);
}

// A batch holds at most 1000 identifiers whatever brings them: a picture
// dropped or pasted, or a pasted list, of more is refused as a whole, as a
// file of more is.
TEST_F(QueryDialogTest, MoreThanAThousandFromAPictureOrAPasteAreRefusedAsAWhole) {
    std::vector<std::string> texts;
    for (int code = 0; code < 4; ++code) {
        std::string text;
        for (int i = 0; i < 260; ++i)
            text += (i ? " " : "") + std::to_string(353325061000000 + code * 1000 + i);
        texts.push_back(text);
    }
    const std::filesystem::path sheet = m_dir / "sheet.png";
    MakeQrSheet(texts, sheet);
    std::string list;
    for (int i = 0; i < 1001; ++i) list += std::to_string(353325062000000 + i) + "\r\n";
    LoopbackHttpServer server(answerWith(queryResponseAnswer("must not be asked")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        const HWND field = GetDlgItem(h, IDC_SERIAL_EDIT);
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"KOVRA-DEMO-KEY");
        TypeText(field, u"old");
        DropFiles(h, {sheet.u16string()});
        QGuiApplication::clipboard()->setText(QString::fromStdString(list));
        PressKey(field, 'V', kCtrl);
        QGuiApplication::clipboard()->setImage(QImage(QString::fromStdString(sheet.string())));
        PressKey(field, 'V', kCtrl);
        ASSERT_TRUE(WaitForWorkers());
        ProcessEvents();
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)), u"");
        EXPECT_EQ(TextOf(field), u"old");
        PressKey(h, VK_ESCAPE);
    });
    const std::u16string cap = u"中的编号超过 1000 个，一次最多查询 1000 个编号，未作查询。";
    std::vector<std::u16string> told;
    for (const auto& call : boxes.Calls()) told.push_back(call.text);
    EXPECT_EQ(told, (std::vector<std::u16string>{u"图片 sheet.png " + cap, u"粘贴的内容" + cap,
                                                 u"图片 （剪贴板） " + cap}));
    EXPECT_EQ(server.connections(), 0U);
}

}  // namespace
}  // namespace kovra::test
