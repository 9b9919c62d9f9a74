// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs from templates: placement in dialog units, message maps, the
// keyboard as Windows' dialog manager handles it, the system menu, message
// boxes, assistive names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "DialogTesting.h"
#include "TestDialogs.h"

namespace {

using namespace kovra::testing;

class DialogTest : public ::testing::Test {
protected:
    // Runs after every test here, the parameterised DialogEndTest cases included: any message box
    // the harness had to close counts as unexpected, and any visible top-level window means a
    // dialog outlived its test.
    void TearDown() override {
        EXPECT_EQ(TakeUnexpectedDialogCount(), 0);
        EXPECT_EQ(VisibleTopLevelWindows(), 0) << "a window was left open";
    }
};

TEST_F(DialogTest, ControlsStandWhereTheTemplatePutsThemInDialogUnits) {
    CTestDlg dlg;
    RunModal(dlg, [](HWND h) {
        // One dialog unit across is a quarter of the font's average
        // character width, one down an eighth of its height.
        RECT base{4, 8, 4, 8};
        // The bounds are loose on purpose: they only require at least 4 pixels across and 10 down,
        // not exact font metrics.
        ASSERT_TRUE(MapDialogRect(h, &base));
        EXPECT_GE(base.left, 4);
        EXPECT_GE(base.top, 10);

        // Maps x, y, width and height separately and adds the mapped size to the mapped origin, so
        // the expected right edge is mapped x plus mapped cx rather than a mapped right edge.
        auto mapped = [h](LONG x, LONG y, LONG cx, LONG cy) {
            RECT r{x, y, cx, cy};  // each value maps on its own
            MapDialogRect(h, &r);
            return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
        };
        RECT client{};
        GetClientRect(h, &client);
        // The dialog's client area must be exactly 200 by 120 dialog units once mapped.
        const RECT size = mapped(0, 0, 200, 120);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        const struct {
            int id;
            RECT expected;
        } controls[] = {{IDC_NAME, mapped(40, 7, 100, 14)},
                        {IDC_LOG, mapped(7, 26, 133, 40)},
                        {IDOK, mapped(146, 7, 50, 14)},
                        {IDC_LINK, mapped(7, 104, 120, 10)}};
        for (const auto& c : controls) {
            const RECT r = ControlRect(GetDlgItem(h, c.id));
            // Each edge is checked on its own so a one-pixel difference names both the edge and
            // the control id.
            EXPECT_EQ(r.left, c.expected.left) << c.id;
            EXPECT_EQ(r.top, c.expected.top) << c.id;
            EXPECT_EQ(r.right, c.expected.right) << c.id;
            EXPECT_EQ(r.bottom, c.expected.bottom) << c.id;
        }
        // Escape ends the modal loop so RunModal returns and TearDown finds no window.
        PressKey(h, VK_ESCAPE);
    });
}

// One way of ending the dialog: act runs while the dialog is modal and result is what RunModal
// must return.
struct EndCase {
    const char* name;
    std::function<void(HWND)> act;
    INT_PTR result;
};

// Lets gtest print a case by its name, since a std::function cannot be printed.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Inherits DialogTest so each case also gets the TearDown checks.
class DialogEndTest : public DialogTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DialogEndTest, EndsWithTheExpectedResult) {
    CTestDlg dlg;
    EXPECT_EQ(RunModal(dlg, GetParam().act), GetParam().result);
}

// Focus is set first so the key reaches that control; Enter on a focused button presses it rather
// than the default button.
void FocusAndPress(HWND h, int id, UINT vk) {
    SetFocus(GetDlgItem(h, id));
    PressKey(h, vk);
}

// open may return before the menu shows, hence the wait before picking SC_CLOSE.
void CloseFromSystemMenu(HWND h, std::function<void()> open) {
    open();
    ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
    ASSERT_TRUE(ChoosePopupMenuEntry(SC_CLOSE));
    // The menu posts its command, as Windows does.
    ASSERT_TRUE(WaitUntil([h] { return !IsWindowVisible(h); }));
}

// Enter in any of the edits falls through to the default button and gives IDOK, the multi-line
// IDC_NOTES included, while Enter or Space on a focused Cancel gives IDCANCEL, and EndDialog's own
// value passes straight through.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, DialogEndTest,
    ::testing::Values(
        EndCase{"EnterInSingleLineEditPressesDefault",
                [](HWND h) { FocusAndPress(h, IDC_NAME, VK_RETURN); }, IDOK},
        EndCase{"EnterInReadOnlyMultiLineEditPressesDefault",
                [](HWND h) { FocusAndPress(h, IDC_LOG, VK_RETURN); }, IDOK},
        EndCase{"EnterInMultiLineEditWithoutWantReturn",
                [](HWND h) { FocusAndPress(h, IDC_NOTES, VK_RETURN); }, IDOK},
        EndCase{"EnterOnFocusedButtonPressesIt",
                [](HWND h) { FocusAndPress(h, IDCANCEL, VK_RETURN); }, IDCANCEL},
        EndCase{"SpaceOnFocusedButtonPressesIt",
                [](HWND h) { FocusAndPress(h, IDCANCEL, VK_SPACE); }, IDCANCEL},
        EndCase{"Escape", [](HWND h) { PressKey(h, VK_ESCAPE); }, IDCANCEL},
        EndCase{"EscapeInMultiLineEdit", [](HWND h) { FocusAndPress(h, IDC_LOG, VK_ESCAPE); },
                IDCANCEL},
        EndCase{"CloseBox", [](HWND h) { ClickCloseBox(h); }, IDCANCEL},
        EndCase{"CancelButton", [](HWND h) { Click(GetDlgItem(h, IDCANCEL)); }, IDCANCEL},
        EndCase{"SystemMenuCloseByAltSpace",
                [](HWND h) { CloseFromSystemMenu(h, [h] { PressKey(h, VK_SPACE, kAlt); }); },
                IDCANCEL},
        EndCase{"SystemMenuCloseByRightClickOnFreeArea",
                [](HWND h) {
                    RECT client{};
                    GetClientRect(h, &client);
                    CloseFromSystemMenu(h, [h, client] {
                        // Three pixels in from the client area's bottom-right corner, a point this
                        // case treats as free of controls so the right-click reaches the dialog
                        // itself.
                        RightClick(h, POINT{client.right - 3, client.bottom - 3});
                    });
                },
                IDCANCEL},
        EndCase{"EndDialogWithOwnValue", [](HWND h) { EndDialog(h, 42); }, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, RightClickOnAControlDoesNotOpenTheSystemMenu) {
    CTestDlg dlg;
    RunModal(dlg, [](HWND h) {
        const RECT r = ControlRect(GetDlgItem(h, IDOK));
        // The centre of the OK button, in the same client coordinates the free-area case uses.
        RightClick(h, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        // Gives a menu the chance to appear before checking that none did.
        ProcessEvents();
        EXPECT_FALSE(IsPopupMenuOpen());
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogTest, TabFollowsTemplateOrderFromTheFirstTabStop) {
    CTestDlg dlg;
    RunModal(dlg, [](HWND h) {
        EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_NAME)) << "the static before it takes no focus";
        // The link takes one Tab per anchor, as SysLink does.
        for (int id : {IDC_LOG, IDC_NOTES, IDOK, IDCANCEL, IDC_LINK, IDC_LINK, IDC_NAME}) {
            // Tab wraps from the link's last anchor back to IDC_NAME.
            PressKey(h, VK_TAB);
            EXPECT_EQ(GetFocus(), GetDlgItem(h, id)) << "after Tab expected " << id;
        }
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogTest, ArrowKeysMoveBetweenButtonsOfOneGroup) {
    CTestDlg dlg;
    RunModal(dlg, [](HWND h) {
        // "确定" starts a group, the link the next one: the buttons form one.
        SetFocus(GetDlgItem(h, IDOK));
        // With two buttons in the group, each arrow key moves to the other one, so Right, Down,
        // Left and Up alternate between Cancel and OK.
        const struct {
            UINT key;
            int focus;
        } steps[] = {{VK_RIGHT, IDCANCEL}, {VK_DOWN, IDOK}, {VK_LEFT, IDCANCEL}, {VK_UP, IDOK}};
        for (const auto& step : steps) {
            PressKey(h, step.key);
            EXPECT_EQ(GetFocus(), GetDlgItem(h, step.focus)) << "key " << step.key;
        }
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogTest, SystemMenuEntriesReachTheMessageMapThenDefaultProcessing) {
    CTestDlg dlg;
    const INT_PTR result = RunModal(dlg, [&dlg](HWND h) {
        HMENU menu = GetSystemMenu(h, FALSE);
        ASSERT_NE(menu, nullptr);
        // Command id 0x20 is recorded by the dialog as "sys:32".
        EXPECT_TRUE(AppendMenuW(menu, MF_STRING, 0x20, AsWcstr(u"自己的(&O)")));
        PressKey(h, VK_SPACE, kAlt);
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        const auto texts = PopupMenuTexts();
        // The appended entry must come after the system's own entries.
        ASSERT_GE(texts.size(), 3U);
        EXPECT_EQ(texts.back(), u"自己的(&O)");
        ASSERT_TRUE(ChoosePopupMenuEntry(0x20));
        // Choosing the entry is posted, so wait until both commands have reached the message map.
        ASSERT_TRUE(WaitUntil([&dlg] { return dlg.events.size() == 2; }));
        EXPECT_EQ(dlg.events[0], u"sys:61696") << "Alt+Space is SC_KEYMENU";
        EXPECT_EQ(dlg.events[1], u"sys:32");
        EXPECT_TRUE(IsWindowVisible(h))
            << "the default processing ignores the program's own command";
        // SC_CLOSE sent as a message goes through default processing and ends the dialog with
        // IDCANCEL.
        SendMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(DialogTest, LinkClicksSendNmClickWithTheAnchor) {
    CTestDlg dlg;
    RunModal(dlg, [&dlg](HWND h) {
        HWND link = GetDlgItem(h, IDC_LINK);
        EXPECT_EQ(TextOf(link),
                  u"<a href=\"https://one.example/\">one</a> & <a id=\"second\">two</a>");
        Click(link);
        ASSERT_EQ(dlg.events.size(), 1U);
        // Events read link:index:id:href; the first anchor has an href and no id.
        EXPECT_EQ(dlg.events[0], u"link:0::https://one.example/");
        // From the keyboard: Tab reaches the first anchor, Tab again the
        // second; Enter opens the focused one and does not press "确定".
        SetFocus(GetDlgItem(h, IDCANCEL));
        PressKey(h, VK_TAB);
        EXPECT_EQ(GetFocus(), link);
        PressKey(h, VK_RETURN);
        PressKey(h, VK_TAB);
        PressKey(h, VK_RETURN);
        // Three events: the click and one per keyboard activation; the second anchor has an id and
        // no href.
        ASSERT_EQ(dlg.events.size(), 3U);
        EXPECT_EQ(dlg.events[1], u"link:0::https://one.example/");
        EXPECT_EQ(dlg.events[2], u"link:1:second:");
        // Enter on the link did not press the default button.
        EXPECT_TRUE(IsWindowVisible(h));
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogTest, MessageBoxesGoThroughTheSeamWithTheApplicationName) {
    // While it lives, every box is answered with IDOK and recorded instead of opening a real box.
    MessageBoxRecorder boxes(IDOK);
    CTestDlg dlg;
    RunModal(dlg, [&boxes](HWND h) {
        EXPECT_EQ(AfxMessageBox(u"注意", MB_ICONWARNING), IDOK);
        ASSERT_EQ(boxes.Calls().size(), 1U);
        EXPECT_EQ(boxes.Calls()[0].text, u"注意");
        // The caption is the application name, which the last check confirms outside the dialog.
        EXPECT_EQ(boxes.Calls()[0].caption, u"platform_tests");
        EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING);
        EXPECT_EQ(boxes.Calls()[0].owner, h);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(std::u16string(AfxGetAppName()), u"platform_tests");
}

class EndsInInit : public CTestDlg {
public:
    BOOL OnInitDialog() override {
        // The base runs first so the dialog is fully set up before EndDialog asks it to end.
        CTestDlg::OnInitDialog();
        EndDialog(7);
        return TRUE;
    }
};

TEST_F(DialogTest, EndDialogDuringInitialisationNeverShowsTheDialog) {
    EndsInInit dlg;
    // DoModal returns EndDialog's value, and afterwards the object holds no window.
    EXPECT_EQ(dlg.DoModal(), 7);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(DialogTest, TimersSendWmTimerFromTheEventLoopUntilKilledOrTheWindowEnds) {
    CTestDlg dlg;
    // Kept outside the lambda so the timer can be killed after RunModal has returned.
    HWND window = nullptr;
    RunModal(dlg, [&](HWND h) {
        window = h;
        // Counts events equal to tick, for example "timer:7" once per WM_TIMER of id 7.
        const auto ticks = [&dlg](const char16_t* tick) {
            return std::count(dlg.events.begin(), dlg.events.end(), std::u16string(tick));
        };
        // SetTimer with a window returns the id it was given.
        EXPECT_EQ(dlg.SetTimer(7, 5), 7U);
        EXPECT_TRUE(dlg.events.empty()) << "not from inside SetTimer";
        ASSERT_TRUE(WaitUntil([&] { return ticks(u"timer:7") >= 2; })) << "again and again";
        EXPECT_TRUE(dlg.KillTimer(7));
        const std::size_t seen = dlg.events.size();
        // Runs the loop with no condition to wait on, so any stray tick would land before the
        // count is compared.
        RunEventLoopFor(30);
        EXPECT_EQ(dlg.events.size(), seen) << "nothing once killed";
        EXPECT_FALSE(dlg.KillTimer(7)) << "no longer there";

        // Set again, an id starts over with the new period.
        EXPECT_EQ(SetTimer(h, 8, 60000, nullptr), 8U);
        // Resetting id 8 replaces the 60000 ms period; a tick arriving within WaitUntil shows the
        // 5 ms period took effect.
        EXPECT_EQ(SetTimer(h, 8, 5, nullptr), 8U);
        ASSERT_TRUE(WaitUntil([&] { return ticks(u"timer:8") >= 1; }));

#if !defined(_WIN32)
        // The layer over Qt refuses what it does not implement; on Windows
        // SetTimer is the system's, which takes all three.
        EXPECT_EQ(SetTimer(h, 9, 5, [](HWND, UINT, UINT_PTR, DWORD) {}), 0U)
            << "only timers that send WM_TIMER";
        // Id 0 and a null window are refused with 0 as well.
        EXPECT_EQ(SetTimer(h, 0, 5, nullptr), 0U);
        EXPECT_EQ(SetTimer(nullptr, 10, 5, nullptr), 0U);
#endif
        PressKey(h, VK_ESCAPE);  // timer 8 still runs
    });
    // Timer 8 was never killed, yet nothing arrives once the dialog has ended, and KillTimer on
    // the old handle fails.
    const std::size_t seen = dlg.events.size();
    RunEventLoopFor(30);
    EXPECT_EQ(dlg.events.size(), seen) << "a window that is gone gets nothing";
    EXPECT_FALSE(KillTimer(window, 8));
}

TEST_F(DialogTest, MissingTemplateGivesMinusOne) {
    // IDD_MISSING names no template, so DoModal fails with -1.
    CDialogEx dlg(IDD_MISSING);
    EXPECT_EQ(dlg.DoModal(), -1);
}

TEST_F(DialogTest, NestedDialogsTakeTheirOwnActions) {
    CTestDlg outer;
    int innerResult = 0;
    const INT_PTR result = RunModal(outer, [&innerResult](HWND) {
        CTestDlg inner;
        // The inner dialog runs modally inside the outer's action; Enter presses its default
        // button, giving IDOK.
        innerResult = static_cast<int>(RunModal(inner, [](HWND h) { PressKey(h, VK_RETURN); }));
        // Left open on purpose: the helper ends it.
    });
    EXPECT_EQ(innerResult, IDOK);
    // kLeftOpen is what RunModal returns when its action left the dialog open.
    EXPECT_EQ(result, kLeftOpen);
}

}  // namespace
