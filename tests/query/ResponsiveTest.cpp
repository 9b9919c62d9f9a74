// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog while a lookup waits for the service: it repaints and takes
// typing, "查询" is disabled and Enter does nothing, the busy cursor shows;
// closing it in any way ends it at once, with the call cut and its answer
// never shown.
#include <chrono>
#include <functional>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;
using Clock = std::chrono::steady_clock;

TEST_F(QueryDialogTest, AnswersAndRepaintsWhileTheServiceIsSilent) {
    // Reads the request, then says nothing until the client gives up.
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        AsyncInput async;
        HWND query = GetDlgItem(h, IDOK);
        HWND serial = GetDlgItem(h, IDC_SERIAL_EDIT);
        TypeText(serial, u"353325060000001");
        Click(query);
        ASSERT_FALSE(server.request().empty()) << "the request went out";

        EXPECT_FALSE(IsWindowEnabled(query));
        EXPECT_TRUE(IsBusyCursorShown());
        // Drawn again when asked, while the call still waits.
        const int painted = PaintCount(h);
        Invalidate(h);
        EXPECT_TRUE(WaitUntil([&] { return PaintCount(h) > painted; }, 2000));
        // The fields take typing; Enter there starts nothing. The identifier
        // is selected when the lookup starts, so that a scan meanwhile
        // replaces it.
        TypeText(serial, u"9");
        EXPECT_EQ(TextOf(serial), u"9");
        EXPECT_EQ(GetFocus(), serial) << "the focus left the disabled button for the field";
        PressKey(serial, VK_RETURN);
        ProcessEvents();
        EXPECT_EQ(server.connections(), 1U);
        EXPECT_TRUE(boxes.Calls().empty());
        EXPECT_EQ(RunningWorkers(), 1);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(1))) << "the call was cut";
    EXPECT_TRUE(boxes.Calls().empty());
}

// Each way of closing the dialog during a lookup.
struct CloseCase {
    const char* name;
    std::function<void(HWND)> close;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseDuringLookupTest : public QueryDialogTest,
                              public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringLookupTest, EndsAtOnceAndCutsTheCall) {
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    Clock::time_point closed;
    INT_PTR result = 0;
    {
        CKovraDlg dlg;
        result = RunModal(dlg, [&](HWND h) {
            AsyncInput async;
            TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"MY-KEY");
            TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
            Click(GetDlgItem(h, IDOK));
            ASSERT_FALSE(server.request().empty());
            closed = Clock::now();
            GetParam().close(h);
        });
    }
    const auto ended = Clock::now();
    EXPECT_EQ(result, IDCANCEL);
    // The call's own bound is 30 s: only a dialog that waited for it takes 10.
    EXPECT_LT(ended - closed, std::chrono::seconds(10)) << "the dialog waited for the call";
    // The worker ends on its own, well before the service's time-outs.
    EXPECT_TRUE(WaitForWorkers(10000));
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(1)));
    EXPECT_TRUE(boxes.Calls().empty()) << "no warning for an abandoned lookup";
    EXPECT_EQ(StoredKey(), std::string("MY-KEY")) << "stored before the call, as always";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CloseDuringLookupTest,
    ::testing::Values(CloseCase{"Escape", [](HWND h) { PressKey(h, VK_ESCAPE); }},
                      CloseCase{"CloseButton", [](HWND h) { Click(GetDlgItem(h, IDCANCEL)); }},
                      // The window manager's close, which Alt+F4 also asks for.
                      CloseCase{"CloseBoxOrAltF4", [](HWND h) { ClickCloseBox(h); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryDialogTest, AnswerOfAnAbandonedLookupNeverReachesTheNextDialog) {
    // The first dialog closes mid-call; the server then answers anyway. A
    // second dialog, open meanwhile, gets nothing of it.
    LoopbackHttpServer server(std::vector<Script>{
        {Step::readRequest(),
         Step::trickle(queryResponseAnswer("LATE"), std::chrono::milliseconds(1))},
        answerWith(queryResponseAnswer("SECOND"))});
    AimAt(server.url());
    MessageBoxRecorder boxes;
    {
        CKovraDlg first;
        RunModal(first, [&](HWND h) {
            AsyncInput async;
            TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
            Click(GetDlgItem(h, IDOK));
            ASSERT_FALSE(server.request().empty());
            PressKey(h, VK_ESCAPE);
        });
    }
    CKovraDlg second;
    RunModal(second, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        Click(GetDlgItem(h, IDOK));
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)), u"SECOND\r\n\r\n\r\n");
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
}

}  // namespace
}  // namespace kovra::test
