// SPDX-License-Identifier: GPL-3.0-or-later
// The program on the desktop: Qt's own texts (the edit controls' context
// menus) in Chinese like the dialogs around them, when Qt's translations
// are installed, and the program working as before when they are not; the
// desktop file name that shells match windows to the menu entry by.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <ostream>
#include <string>
#include <vector>

#include "CWinApp.h"
#include "DialogTesting.h"
#include "Desktop.h"
#include "Resources.h"
#include "TestDialogs.h"

namespace {

using namespace kovra::testing;

const QString kTranslationsDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);

bool QtChineseInstalled() {
    return QFileInfo::exists(kTranslationsDir + QStringLiteral("/qtbase_zh_CN.qm"));
}

// The entries of the context menu that a right click on the control opens,
// without their shortcuts ("&Undo\tCtrl+Z" gives "&Undo").
std::vector<std::u16string> ContextMenu(HWND dialog, int id) {
    const RECT r = ControlRect(GetDlgItem(dialog, id));
    RightClick(dialog, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    EXPECT_TRUE(WaitUntil(IsPopupMenuOpen, 2000)) << "no context menu on control " << id;
    std::vector<std::u16string> entries;
    for (std::u16string text : PopupMenuTexts()) {
        if (text.empty()) continue;  // separator
        entries.push_back(text.substr(0, text.find(u'\t')));
    }
    PressKey(dialog, VK_ESCAPE);  // closes the menu only
    EXPECT_TRUE(WaitUntil([] { return !IsPopupMenuOpen(); }, 2000));
    return entries;
}

bool IsAscii(const std::u16string& text) {
    for (char16_t c : text) {
        if (c > 0x7F) return false;
    }
    return true;
}

struct EditCase {
    const char* name;
    int id;
    const char* context;  // Qt's translation context of the widget behind it
    const char* firstEntry;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class DesktopTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(DesktopTest, EditMenusSpeakChineseWhenQtTranslationsAreInstalled) {
    if (!QtChineseInstalled()) {
        GTEST_SKIP() << "Qt's Chinese translation (package qt6-translations-l10n) is not installed "
                     << "in " << kTranslationsDir.toStdString();
    }
    ASSERT_TRUE(kovra::platform::JoinDesktop());
    QTranslator reference;
    ASSERT_TRUE(reference.load(QStringLiteral("qtbase_zh_CN"), kTranslationsDir));
    const QString expectedFirst = reference.translate(GetParam().context, GetParam().firstEntry);
    ASSERT_FALSE(expectedFirst.isEmpty());

    CTestDlg dlg;
    RunModal(dlg, [&](HWND h) {
        const std::vector<std::u16string> entries = ContextMenu(h, GetParam().id);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front(), expectedFirst.toStdU16String());
        for (const std::u16string& entry : entries) {
            EXPECT_FALSE(IsAscii(entry))
                << "still in English: " << QString::fromStdU16String(entry).toStdString();
        }
        PressKey(h, VK_ESCAPE);
    });
}

TEST_P(DesktopTest, WithoutQtTranslationsEditMenusStayEnglishAndWork) {
    EXPECT_FALSE(kovra::platform::JoinDesktop("/nonexistent/kovra-test-translations"));
    CTestDlg dlg;
    const INT_PTR result = RunModal(dlg, [&](HWND h) {
        const std::vector<std::u16string> entries = ContextMenu(h, GetParam().id);
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front(), QString::fromLatin1(GetParam().firstEntry).toStdU16String());
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, DesktopTest,
    ::testing::Values(EditCase{"SingleLine", IDC_NAME, "QLineEdit", "&Undo"},
                      EditCase{"MultiLine", IDC_NOTES, "QWidgetTextControl", "&Undo"},
                      EditCase{"ReadOnly", IDC_LOG, "QWidgetTextControl", "&Copy"}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt's texts take the language of the version block, not a fixed one.
struct LanguageCase {
    const char* name;
    WORD language;
    const char* translation;  // Qt's translation file, or null: Qt's own English
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class DesktopLanguageTest : public ::testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override {
        if (!QtChineseInstalled()) GTEST_SKIP() << "Qt's translations are not installed";
    }
};

TEST_P(DesktopLanguageTest, QtSpeaksTheVersionBlocksLanguage) {
    // Registered after the test dialogs' script, so its version block counts.
    const VersionResource version = {{1, 0, 0, 0},        {1, 0, 0, 0}, 0, 0x40004, 1,
                                     GetParam().language, 0x04B0,       {}};
    const ResourceScript script = {{}, {}, {}, &version};
    const ResourceRegistration registration(script);

    EXPECT_EQ(kovra::platform::JoinDesktop(), GetParam().translation != nullptr);
    QTranslator reference;
    if (GetParam().translation) {
        ASSERT_TRUE(reference.load(QString::fromLatin1(GetParam().translation), kTranslationsDir));
    }
    // Without a translation, the English text stands.
    const QString expected = reference.translate("QLineEdit", "&Undo");
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"),
              expected.isEmpty() ? QStringLiteral("&Undo") : expected);
}

INSTANTIATE_TEST_SUITE_P(Languages, DesktopLanguageTest,
                         ::testing::Values(LanguageCase{"ChinesePrc", 0x0804, "qtbase_zh_CN"},
                                           LanguageCase{"ChineseTaiwan", 0x0404, "qtbase_zh_TW"},
                                           LanguageCase{"German", 0x0407, "qtbase_de"},
                                           LanguageCase{"NotAWindowsLanguage", 0x7FFF, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopFileName, IsTheApplicationId) {
    CWinApp app;
    app.SetAppID(u"example.belmaro.Kovra");
    kovra::platform::JoinDesktop("/nonexistent/kovra-test-translations");
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "example.belmaro.Kovra");
}

}  // namespace
