// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog: start-up with and without a stored key, its system
// menu and About box, the ways it closes, the home-page link, the
// minimised-icon rule and the template's layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "MainDialogFixture.h"
#include "resource.h"

namespace {

using namespace kovra::testing;
namespace fs = std::filesystem;
using kovra::test::MainDialogTest;

// With no config.ini, all three fields start empty and the focus is on IDOK. After the dialog
// closes the file is still absent: reading the settings never creates the file, and nothing is
// stored without a query.
TEST_F(MainDialogTest, StartsEmptyWithFocusOnQueryAndCreatesNoSettingsFile) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        for (int id : {IDC_KEY_EDIT, IDC_SERIAL_EDIT, IDC_RESULT_EDIT}) {
            EXPECT_EQ(TextOf(GetDlgItem(h, id)), u"") << id;
        }
        EXPECT_EQ(GetFocus(), GetDlgItem(h, IDOK));
        EXPECT_EQ(TextOf(h), u"Kovra 苹果产品查询 By Belmaro");
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_FALSE(fs::exists(m_dir / "config.ini"));
}

// kStoredKeySize is 15, so 14 units and the terminator: the 20-character value arrives cut to
// "ABCDEFGHIJKLMN".
TEST_F(MainDialogTest, StoredKeyOfTwentyCharactersShowsItsFirstFourteen) {
    WriteSettings("[Info]\nkey=ABCDEFGHIJKLMNOPQRST\n");
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_KEY_EDIT)), u"ABCDEFGHIJKLMN");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), u"");
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(MainDialogTest, SystemMenuEndsWithSeparatorAndAboutEntry) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        HMENU menu = GetSystemMenu(h, FALSE);
        ASSERT_NE(menu, nullptr);
        const int count = GetMenuItemCount(menu);
        ASSERT_GE(count, 3);
        EXPECT_EQ(GetMenuItemID(menu, 0), SC_MOVE);
        // The separator sits at position count - 2, just above the About entry, which is last.
        EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR,
                  MF_SEPARATOR);
        EXPECT_EQ(GetMenuItemID(menu, count - 1), ID_SYS_ABOUT);
        // The ampersand in the menu string marks the mnemonic; 64 units leave ample room for the
        // text.
        WCHAR text[64] = {};
        GetMenuStringW(menu, ID_SYS_ABOUT, text, 64, MF_BYCOMMAND);
        EXPECT_EQ(std::u16string(AsU16cstr(text)), u"关于 Kovra(&A)...");

        // What the person sees when the menu opens.
        PressKey(h, VK_SPACE, kAlt);
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        const auto shown = PopupMenuTexts();
        ASSERT_GE(shown.size(), 3U);
        // The separator shows as an entry with empty text.
        EXPECT_EQ(shown[shown.size() - 2], u"");
        EXPECT_EQ(shown.back(), u"关于 Kovra(&A)...");
        PressKey(h, VK_ESCAPE);  // closes the menu, not the dialog
        ASSERT_TRUE(WaitUntil([] { return !IsPopupMenuOpen(); }));
        EXPECT_TRUE(IsWindowVisible(h));
        PressKey(h, VK_ESCAPE);
    });
}

// EnumChildWindows callback: the LPARAM carries the vector, and returning TRUE keeps the
// enumeration going.
BOOL CollectText(HWND h, LPARAM texts) {
    reinterpret_cast<std::vector<std::u16string>*>(texts)->push_back(TextOf(h));
    return TRUE;
}

TEST_F(MainDialogTest, AboutBoxOpensFromTheSystemMenuClosesAndOpensAgain) {
    CKovraDlg dlg;
    int aboutShown = 0;
    auto checkAbout = [&aboutShown](HWND about) {
        ++aboutShown;
        EXPECT_EQ(TextOf(about), u"关于 Kovra");
        std::vector<std::u16string> texts;
        EnumChildWindows(about, CollectText, reinterpret_cast<LPARAM>(&texts));
        // The first child has empty text; the icon check below takes that same first child.
        EXPECT_EQ(texts, (std::vector<std::u16string>{u"", u"Kovra，1.0 版",
                                                      u"Copyright (C) 2026 Belmaro", u"确定"}));
        HWND icon = nullptr;
        // A captureless lambda converts to the callback type. Returning FALSE stops after the
        // first child, so icon ends up as that first child.
        EnumChildWindows(
            about,
            [](HWND c, LPARAM out) {
                *reinterpret_cast<HWND*>(out) = c;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&icon));
        // The About icon must be the main icon resource as loaded from the program's resources.
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0)),
                  LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_ICON)));
        EXPECT_EQ(GetFocus(), GetDlgItem(about, IDOK));
    };
    RunModal(dlg, [&](HWND h) {
        // The typed identifier has to survive both openings of the About box.
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"12345");
        // Opened by the menu, closed with Esc; then again, closed with "确定".
        for (UINT closeKey : {VK_ESCAPE, VK_RETURN}) {
            // The handler is registered before the entry is chosen, so it is in place when the
            // About box appears.
            OnNextDialog([&, closeKey](HWND about) {
                checkAbout(about);
                PressKey(about, closeKey);
            });
            PressKey(h, VK_SPACE, kAlt);
            ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
            ASSERT_TRUE(ChoosePopupMenuEntry(ID_SYS_ABOUT));
            // The Escape round must raise aboutShown to 1 and the Return round to 2. Each round
            // waits until its own box has been handled.
            ASSERT_TRUE(WaitUntil([&] { return aboutShown == (closeKey == VK_ESCAPE ? 1 : 2); }));
        }
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), u"12345");
        EXPECT_TRUE(IsWindowVisible(h));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(aboutShown, 2);
}

// name labels the case: PrintTo prints it, and it becomes the instantiated test's suffix.
struct CloseCase {
    const char* name;
    std::function<void(HWND)> close;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class MainDialogCloseTest : public MainDialogTest,
                            public ::testing::WithParamInterface<CloseCase> {};

// Every way of closing must make RunModal return IDCANCEL, never IDOK.
TEST_P(MainDialogCloseTest, EndsWithCancel) {
    CKovraDlg dlg;
    EXPECT_EQ(RunModal(dlg, GetParam().close), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainDialogCloseTest,
    ::testing::Values(CloseCase{"Escape", [](HWND h) { PressKey(h, VK_ESCAPE); }},
                      CloseCase{"CloseButton", [](HWND h) { Click(GetDlgItem(h, IDCANCEL)); }},
                      CloseCase{"CloseBox", [](HWND h) { ClickCloseBox(h); }},
                      CloseCase{"SystemMenuClose",
                                [](HWND h) {
                                    PressKey(h, VK_SPACE, kAlt);
                                    ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
                                    ASSERT_TRUE(ChoosePopupMenuEntry(SC_CLOSE));
                                    // Choosing SC_CLOSE closes the dialog from the message loop,
                                    // so the case waits until the window is hidden.
                                    ASSERT_TRUE(WaitUntil([h] { return !IsWindowVisible(h); }));
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// Enter in any field, even the read-only result box, runs the query. With an empty identifier that
// query only warns, and the dialog stays visible.
TEST_F(MainDialogTest, EnterInAFieldRunsTheQueryAndKeepsTheDialogOpen) {
    MessageBoxRecorder boxes;  // the empty identifier's warning
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        for (int id : {IDC_SERIAL_EDIT, IDC_KEY_EDIT, IDC_RESULT_EDIT}) {
            SetFocus(GetDlgItem(h, id));
            PressKey(h, VK_RETURN);
            EXPECT_TRUE(IsWindowVisible(h)) << "IDOK goes to the query, never to the default OK";
        }
        PressKey(h, VK_ESCAPE);
    });
    // One warning per Enter, once for each of the three fields.
    EXPECT_EQ(boxes.Calls().size(), 3U);
}

// Each click records the address again, and the typed fields and the empty result stay as they
// were.
TEST_F(MainDialogTest, LinkOpensTheHomePageEachTimeAndLeavesTheFields) {
    UrlRecorder urls;
    CKovraDlg dlg;
    RunModal(dlg, [&urls](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"C39XK0ABCDEF");
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"key-1");
        HWND link = GetDlgItem(h, IDC_HOME_LINK);
        Click(link);
        Click(link);
        ASSERT_EQ(urls.Urls().size(), 2U);
        EXPECT_EQ(urls.Urls()[0], u"http://www.belmaro.example/");
        EXPECT_EQ(urls.Urls()[1], u"http://www.belmaro.example/");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), u"C39XK0ABCDEF");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_KEY_EDIT)), u"key-1");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_RESULT_EDIT)), u"");
        PressKey(h, VK_ESCAPE);
    });
}

// The dialog size the case sets with MoveWindow, and the point where the minimised icon must be
// drawn.
struct IconCase {
    int width;
    int height;
    int x;
    int y;
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class MinimisedIconTest : public MainDialogTest, public ::testing::WithParamInterface<IconCase> {};

// x = (client width - icon width + 1) / 2, truncated toward zero; the icon
// is 32 x 32.
TEST_P(MinimisedIconTest, DrawsTheIconCentredWithTheRounding) {
    // The expected points assume a 32-pixel icon; the assert below stops the test on any other
    // size.
    const IconCase c = GetParam();
    CKovraDlg dlg;
    RunModal(dlg, [&c](HWND h) {
        ASSERT_EQ(GetSystemMetrics(SM_CXICON), 32);
        MoveWindow(h, 0, 0, c.width, c.height, TRUE);
        ShowWindow(h, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(h));
        // The recorder starts after minimising, so only the draw caused by this WM_PAINT is
        // counted.
        DrawIconRecorder drawn;
        SendMessageW(h, WM_PAINT, 0, 0);
        ASSERT_EQ(drawn.Calls().size(), 1U);
        EXPECT_EQ(drawn.Calls()[0].x, c.x);
        EXPECT_EQ(drawn.Calls()[0].y, c.y);
        HICON icon = drawn.Calls()[0].icon;
        // The drawn icon must be the same handle the window gives as its big icon, small icon and
        // drag icon.
        EXPECT_EQ(icon, reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_BIG, 0)));
        EXPECT_EQ(icon, reinterpret_cast<HICON>(SendMessageW(h, WM_GETICON, ICON_SMALL, 0)));
        EXPECT_EQ(icon, reinterpret_cast<HICON>(SendMessageW(h, WM_QUERYDRAGICON, 0, 0)));
        PressKey(h, VK_ESCAPE);
    });
}

// Traced through the formula: 100 gives (100 - 32 + 1) / 2 = 34 and 101 gives 35. 0 gives -31 / 2
// = -15. For 3 x 2, -28 / 2 = -14 and -29 / 2 = -14. 30 gives -1 / 2 = 0.
INSTANTIATE_TEST_SUITE_P(Sizes, MinimisedIconTest,
                         ::testing::Values(IconCase{32, 32, 0, 0},      // exactly the icon
                                           IconCase{100, 101, 34, 35},  // even: the half is dropped
                                           IconCase{101, 100, 35, 34},  // odd: +1 rounds up
                                           IconCase{0, 0, -15,
                                                    -15},  // negative: toward zero, not -16
                                           IconCase{3, 2, -14, -14}, IconCase{31, 30, 0, 0}));

// Unless the window is minimised, WM_PAINT must not draw the icon at all.
TEST_F(MainDialogTest, NotMinimisedNoIconIsDrawn) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        DrawIconRecorder drawn;
        SendMessageW(h, WM_PAINT, 0, 0);
        EXPECT_TRUE(drawn.Calls().empty());
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(MainDialogTest, ControlsStandWhereTheTemplatePutsThem) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        // MapDialogRect converts each field on its own, so width and height can travel in right
        // and bottom and be turned into edges afterwards.
        auto mapped = [h](LONG x, LONG y, LONG cx, LONG cy) {
            RECT r{x, y, cx, cy};
            MapDialogRect(h, &r);
            return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
        };
        RECT client{};
        GetClientRect(h, &client);
        // The client area must be the template's 425 x 233 dialog units, converted to pixels.
        const RECT size = mapped(0, 0, 425, 233);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        const struct {
            int id;
            RECT expected;
        } controls[] = {
            {IDOK, mapped(283, 38, 50, 14)},           {IDCANCEL, mapped(351, 38, 50, 14)},
            {IDC_KEY_EDIT, mapped(308, 63, 105, 14)},  {IDC_SERIAL_EDIT, mapped(308, 14, 105, 14)},
            {IDC_RESULT_EDIT, mapped(7, 7, 252, 219)}, {IDC_HOME_LINK, mapped(341, 208, 36, 11)}};
        for (const auto& c : controls) {
            const RECT r = ControlRect(GetDlgItem(h, c.id));
            EXPECT_EQ(r.left, c.expected.left) << c.id;
            EXPECT_EQ(r.top, c.expected.top) << c.id;
            EXPECT_EQ(r.right, c.expected.right) << c.id;
            EXPECT_EQ(r.bottom, c.expected.bottom) << c.id;
        }
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(MainDialogTest, TabGoesFromKeyFieldToIdentifierFieldAsTheTemplateOrders) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        // Starting from the focus on IDOK, Tab visits the key field before the identifier field,
        // as the template orders them. After the link it wraps back to IDOK.
        for (int id :
             {IDCANCEL, IDC_KEY_EDIT, IDC_SERIAL_EDIT, IDC_RESULT_EDIT, IDC_HOME_LINK, IDOK}) {
            PressKey(h, VK_TAB);
            EXPECT_EQ(GetFocus(), GetDlgItem(h, id)) << "expected " << id;
        }
        PressKey(h, VK_ESCAPE);
    });
}

}  // namespace
