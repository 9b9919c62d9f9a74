// SPDX-License-Identifier: GPL-3.0-or-later
// The test harness itself: text typed as a person types it, whatever the
// script, and a real message box never left waiting for a click.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "DialogTesting.h"
#include "TestDialogs.h"

namespace {

using namespace kovra::testing;

struct TypedText {
    const char* name;
    std::u16string text;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const TypedText& c, std::ostream* os) { *os << c.name; }
};

class TypeTextTest : public ::testing::TestWithParam<TypedText> {
protected:
    void SetUp() override { ASSERT_TRUE(m_dlg.Create(IDD_TEST)); }
    void TearDown() override { m_dlg.DestroyWindow(); }

    CTestDlg m_dlg;
};

TEST_P(TypeTextTest, ReadsBackAsTyped) {
    for (int id : {IDC_NAME, IDC_NOTES}) {
        HWND edit = GetDlgItem(m_dlg.m_hWnd, id);
        TypeText(edit, GetParam().text);
        EXPECT_EQ(TextOf(edit), GetParam().text) << "control " << id;
        EXPECT_EQ(GetWindowTextLengthW(edit), static_cast<int>(GetParam().text.size()))
            << "control " << id;
        // Typing goes on at the caret, after what is there.
        TypeText(edit, u"x");
        EXPECT_EQ(TextOf(edit), GetParam().text + u"x") << "control " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, TypeTextTest,
                         ::testing::Values(TypedText{"Ascii", u"C39XK0ab-cd 12"},
                                           TypedText{"Cjk", u"中国"},
                                           TypedText{"SurrogatePair", u"\U0001F600"},
                                           TypedText{"Mixed", u"Key中\U0001F600é国9"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Box {
    const char* name;
    UINT type;
    int answer;  // what Esc or the close box answers
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const Box& c, std::ostream* os) { *os << c.name; }
};

class UnexpectedMessageBoxTest : public ::testing::TestWithParam<Box> {};

TEST_P(UnexpectedMessageBoxTest, IsClosedAndCounted) {
    TakeUnexpectedDialogCount();
    CTestDlg dlg;
    int answer = 0;
    RunModal(dlg, [&answer](HWND h) {
        // No MessageBoxRecorder: the real box opens, owned by the dialog.
        answer = AfxMessageBox(u"无人应答", GetParam().type | MB_ICONWARNING);
        EXPECT_EQ(TakeUnexpectedDialogCount(), 1);
        EXPECT_TRUE(IsWindowVisible(h)) << "the dialog goes on after the box";
        EXPECT_EQ(VisibleTopLevelWindows(), 1);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(answer, GetParam().answer);
    EXPECT_EQ(TakeUnexpectedDialogCount(), 0);
    EXPECT_EQ(VisibleTopLevelWindows(), 0) << "a window was left open";
}

INSTANTIATE_TEST_SUITE_P(Types, UnexpectedMessageBoxTest,
                         ::testing::Values(Box{"Ok", MB_OK, IDOK},
                                           Box{"OkCancel", MB_OKCANCEL, IDCANCEL},
                                           Box{"YesNoCancel", MB_YESNOCANCEL, IDCANCEL},
                                           Box{"YesNo", MB_YESNO, IDNO},
                                           Box{"RetryCancel", MB_RETRYCANCEL, IDCANCEL},
                                           Box{"AbortRetryIgnore", MB_ABORTRETRYIGNORE, IDABORT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnexpectedMessageBox, WithNoDialogRunningIsClosedAndCounted) {
    TakeUnexpectedDialogCount();
    EXPECT_EQ(MessageBoxW(nullptr, AsWcstr(u"无人应答"), AsWcstr(u"Kovra"), MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(TakeUnexpectedDialogCount(), 1);
    EXPECT_EQ(VisibleTopLevelWindows(), 0);
}

}  // namespace
