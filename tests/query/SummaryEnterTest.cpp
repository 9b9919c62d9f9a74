// SPDX-License-Identifier: GPL-3.0-or-later
// Enter in the summary before a paid batch, or a scanner's Enter, spends
// nothing: "取消" is its default button and has the focus. Against a
// scripted loopback server.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

constexpr char16_t kKey[] = u"KOVRA-DEMO-KEY";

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
