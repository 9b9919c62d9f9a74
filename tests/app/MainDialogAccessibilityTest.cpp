// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog for assistive technology: the home-page link, the
// system menu's entries and mnemonics, the fields' names. Read from Qt's
// accessibility tree, so Linux only: the Windows build's tree is the
// system's (MSAA), which the test driver does not read.
#include <gtest/gtest.h>

#include <algorithm>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "MainDialogFixture.h"
#include "resource.h"

namespace {

using namespace kovra::testing;
using kovra::test::MainDialogTest;

// The home-page link reports the role "Link" and its visible text as its name. Its "Press" action
// must record exactly one address, the same one a mouse click gives.
TEST_F(MainDialogTest, LinkIsALinkForScreenReadersAndPressOpensTheHomePage) {
    UrlRecorder urls;
    CKovraDlg dlg;
    RunModal(dlg, [&urls](HWND h) {
        HWND link = GetDlgItem(h, IDC_HOME_LINK);
        const AccessibleNode node = Accessible(link);
        EXPECT_EQ(node.role, "Link");
        EXPECT_EQ(node.name, u"Belmaro");
        ASSERT_TRUE(DoAccessibleAction(link, "Press"));
        ASSERT_EQ(urls.Urls().size(), 1U);
        EXPECT_EQ(urls.Urls()[0], u"http://www.belmaro.example/");
        // Escape ends the modal loop, so RunModal returns and the fixture's TearDown finds no
        // window left open.
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(MainDialogTest, SystemMenuReachesScreenReadersWithItsEntriesAndMnemonics) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        // Alt+Space opens the system menu from the message loop, so its tree is read only after
        // the wait sees it open.
        PressKey(h, VK_SPACE, kAlt);
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        const AccessibleNode menu = AccessiblePopupMenu();
        EXPECT_EQ(menu.role, "PopupMenu");
        ASSERT_GE(menu.children.size(), 3U);
        // The first entry is the move command, and it holds the focus as the menu opens.
        EXPECT_EQ(menu.children.front().name, u"移动(M)");
        EXPECT_TRUE(menu.children.front().focused);
        // The About entry is found by its name, not by its position. The name shows the mnemonic
        // as "(A)" without the ampersand, while keys reports it as Alt+A.
        const auto about =
            std::find_if(menu.children.begin(), menu.children.end(),
                         [](const AccessibleNode& n) { return n.name == u"关于 Kovra(A)..."; });
        ASSERT_NE(about, menu.children.end());
        EXPECT_EQ(about->role, "MenuItem");
        EXPECT_EQ(about->keys, u"Alt+A");
        // The first Escape closes only the menu. The wait makes sure it is gone before the second
        // Escape closes the dialog.
        PressKey(h, VK_ESCAPE);
        ASSERT_TRUE(WaitUntil([] { return !IsPopupMenuOpen(); }));
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(MainDialogTest, FieldsCarryTheirLabelsForAssistiveTechnology) {
    CKovraDlg dlg;
    RunModal(dlg, [](HWND h) {
        // Each edit takes its accessible name from its label, not from its own text, which is
        // empty here.
        EXPECT_EQ(AccessibleName(GetDlgItem(h, IDC_SERIAL_EDIT)), u"IMEI/序列号");
        EXPECT_EQ(AccessibleName(GetDlgItem(h, IDC_KEY_EDIT)), u"收费查询Key");
        EXPECT_EQ(AccessibleName(GetDlgItem(h, IDC_RESULT_EDIT)), u"查询结果");
        // The read-only result box must be painted in the dialog's own colour.
        EXPECT_EQ(BackgroundColour(GetDlgItem(h, IDC_RESULT_EDIT)), BackgroundColour(h))
            << "the read-only result box wears the dialog's colour";
        PressKey(h, VK_ESCAPE);
    });
}

}  // namespace
