// SPDX-License-Identifier: GPL-3.0-or-later
// What assistive technology is told of a dialog: its system menu, its
// link, the names of its fields. Read from Qt's accessibility tree, so
// Linux only: the Windows build's tree is the system's (MSAA), which the
// test driver does not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DialogTesting.h"
#include "TestDialogs.h"

namespace {

using namespace kovra::testing;

class DialogAccessibilityTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(TakeUnexpectedDialogCount(), 0);
        EXPECT_EQ(VisibleTopLevelWindows(), 0) << "a window was left open";
    }
};

bool HasAction(const AccessibleNode& node, const std::string& action) {
    return std::find(node.actions.begin(), node.actions.end(), action) != node.actions.end();
}

TEST_F(DialogAccessibilityTest, SystemMenuIsAPopupMenuOfTheDialogForAssistiveTechnology) {
    CTestDlg dlg;
    RunModal(dlg, [&dlg](HWND h) {
        HMENU menu = GetSystemMenu(h, FALSE);
        ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 0x20, u"自己的(&O)..."));
        PressKey(h, VK_SPACE, kAlt);
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        // Drawn as written: the shortcut after the tab stands apart.
        EXPECT_EQ(PopupMenuTexts().at(1), u"关闭(&C)\tAlt+F4");

        const AccessibleNode popup = AccessiblePopupMenu();
        EXPECT_EQ(popup.role, "PopupMenu");
        EXPECT_EQ(popup.name, u"系统");
        const struct {
            const char* role;
            std::u16string name;
            std::u16string keys;
        } entries[] = {{"MenuItem", u"移动(M)", u"Alt+M"},
                       {"MenuItem", u"关闭(C)", u"Alt+F4"},
                       {"Separator", u"", u""},
                       {"MenuItem", u"自己的(O)...", u"Alt+O"}};
        ASSERT_EQ(popup.children.size(), std::size(entries));
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            const AccessibleNode& item = popup.children[i];
            EXPECT_EQ(item.role, entries[i].role) << i;
            EXPECT_EQ(item.name, entries[i].name) << i;
            EXPECT_EQ(item.keys, entries[i].keys) << i;
            if (item.role == "MenuItem") {
                EXPECT_TRUE(HasAction(item, "Press")) << i;
            }
        }
        // Opened from the keyboard, the first entry has the focus, so a
        // screen reader says where the person is.
        EXPECT_TRUE(popup.children[0].focused);
        EXPECT_FALSE(popup.children[1].focused);

        // It has a place in the dialog's tree, reached from either end.
        const std::vector<std::string> up = AccessiblePopupMenuAncestors();
        ASSERT_GE(up.size(), 3U);
        EXPECT_EQ(up[0], "MenuItem 系统");
        EXPECT_EQ(up[1], "MenuBar");
        EXPECT_EQ(up[2], "Dialog 测试");
        const AccessibleNode tree = Accessible(h, 3);
        const auto bar = std::find_if(tree.children.begin(), tree.children.end(),
                                      [](const AccessibleNode& n) { return n.role == "MenuBar"; });
        ASSERT_NE(bar, tree.children.end());
        ASSERT_EQ(bar->children.size(), 1U);
        EXPECT_EQ(bar->children[0].name, u"系统");
        ASSERT_EQ(bar->children[0].children.size(), 1U);
        EXPECT_EQ(bar->children[0].children[0].role, "PopupMenu");

        // Choosing an entry by its mnemonic still sends its command.
        PressKey(h, 'O');
        ASSERT_TRUE(WaitUntil([&dlg] { return dlg.events.size() == 2; }));
        EXPECT_EQ(dlg.events[1], u"sys:32");
        EXPECT_FALSE(IsPopupMenuOpen());
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogAccessibilityTest, LinkIsALinkForAssistiveTechnologyAndPressDoesWhatAClickDoes) {
    CTestDlg dlg;
    RunModal(dlg, [&dlg](HWND h) {
        HWND link = GetDlgItem(h, IDC_LINK);
        const AccessibleNode node = Accessible(link);
        EXPECT_EQ(node.role, "Link");
        EXPECT_EQ(node.name, u"one & two");
        EXPECT_TRUE(HasAction(node, "Press"));
        // Press opens the focused anchor, the first when none had the focus.
        ASSERT_TRUE(DoAccessibleAction(link, "Press"));
        SetFocus(GetDlgItem(h, IDCANCEL));
        PressKey(h, VK_TAB);
        PressKey(h, VK_TAB);
        ASSERT_TRUE(DoAccessibleAction(link, "Press"));
        ASSERT_EQ(dlg.events.size(), 2U);
        EXPECT_EQ(dlg.events[0], u"link:0::https://one.example/");
        EXPECT_EQ(dlg.events[1], u"link:1:second:");
        EXPECT_TRUE(IsWindowVisible(h));
        // Other controls keep their own roles.
        EXPECT_EQ(Accessible(GetDlgItem(h, IDOK)).role, "Button");
        PressKey(h, VK_ESCAPE);
    });
}

TEST_F(DialogAccessibilityTest, EditsAreNamedAfterTheirLabel) {
    CTestDlg dlg;
    RunModal(dlg, [](HWND h) {
        EXPECT_EQ(AccessibleName(GetDlgItem(h, IDC_NAME)), u"名称(N)");
        EXPECT_EQ(AccessibleName(GetDlgItem(h, IDOK)), u"确定");
        PressKey(h, VK_ESCAPE);
    });
}

}  // namespace
