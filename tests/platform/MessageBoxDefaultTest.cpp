// SPDX-License-Identifier: GPL-3.0-or-later
// A message box's default button, as Windows gives it: MB_DEFBUTTONn picks
// the n-th button from the left (the first when there are fewer), and it
// has the focus. Enter, and Space on the focused button, answer with it in
// the real box; the recorder's Enter answer is the same.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "DialogTesting.h"
#include "Seams.h"
#include "TestDialogs.h"

namespace {

using namespace kovra::testing;

struct DefaultCase {
    const char* name;
    UINT type;
    int answer;  // what Enter gives
    friend void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }
};

class MessageBoxDefaultTest : public ::testing::TestWithParam<DefaultCase> {
protected:
    void TearDown() override {
        EXPECT_EQ(TakeUnexpectedDialogCount(), 0);
        EXPECT_EQ(VisibleTopLevelWindows(), 0) << "a window was left open";
    }
};

TEST_P(MessageBoxDefaultTest, EnterAndSpaceAnswerWithTheDefaultButton) {
    const UINT type = GetParam().type | MB_ICONQUESTION;
    for (const UINT key : {VK_RETURN, VK_SPACE}) {
        SCOPED_TRACE(key == VK_RETURN ? "Enter" : "Space");
        // The real box, owned by a running dialog as the program's are.
        CTestDlg dlg;
        int answer = 0;
        RunModal(dlg, [&](HWND h) {
            PressKeyInNextMessageBox(key);
            answer = AfxMessageBox(u"是否继续？", type);
            PressKey(h, VK_ESCAPE);
        });
        EXPECT_EQ(answer, GetParam().answer);
    }
    EXPECT_EQ(kovra::platform::MessageBoxDefaultAnswer(type), GetParam().answer);
    MessageBoxRecorder boxes(kEnterAnswer);
    EXPECT_EQ(AfxMessageBox(u"是否继续？", type), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Types, MessageBoxDefaultTest,
    ::testing::Values(DefaultCase{"Ok", MB_OK, IDOK},
                      DefaultCase{"OkBeyondItsButtons", MB_OK | MB_DEFBUTTON2, IDOK},
                      DefaultCase{"YesNo", MB_YESNO, IDYES},
                      DefaultCase{"YesNoSecond", MB_YESNO | MB_DEFBUTTON2, IDNO},
                      DefaultCase{"YesNoBeyondItsButtons", MB_YESNO | MB_DEFBUTTON3, IDYES},
                      DefaultCase{"OkCancelSecond", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                      DefaultCase{"YesNoCancelThird", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                      DefaultCase{"AbortRetryIgnoreSecond", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2,
                                  IDRETRY}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
