// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "Afx.h"
#include "Resources.h"

namespace kovra::platform {
namespace {

// The locale of a Windows language id, for the languages whose texts Qt
// translates; null for any other.
const char* LocaleOfLanguage(WORD language) {
    static constexpr struct {
        WORD language;
        const char* locale;
    } kLocales[] = {
        {0x0401, "ar_SA"}, {0x0402, "bg_BG"}, {0x0403, "ca_ES"}, {0x0404, "zh_TW"},
        {0x0405, "cs_CZ"}, {0x0406, "da_DK"}, {0x0407, "de_DE"}, {0x0409, "en_US"},
        {0x040B, "fi_FI"}, {0x040C, "fr_FR"}, {0x040D, "he_IL"}, {0x040E, "hu_HU"},
        {0x0410, "it_IT"}, {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0413, "nl_NL"},
        {0x0415, "pl_PL"}, {0x0416, "pt_BR"}, {0x0419, "ru_RU"}, {0x041A, "hr_HR"},
        {0x041B, "sk_SK"}, {0x041F, "tr_TR"}, {0x0422, "uk_UA"}, {0x0426, "lv_LV"},
        {0x0429, "fa_IR"}, {0x0804, "zh_CN"}, {0x0809, "en_GB"}, {0x0C0A, "es_ES"},
    };
    for (const auto& entry : kLocales) {
        if (entry.language == language) return entry.locale;
    }
    return nullptr;
}

}  // namespace

bool JoinDesktop(const std::string& translationsDir) {
    // The id is the application's to choose (SetAppID), not the layer's.
    if (CWinApp* app = AfxGetApp(); app && app->m_pszAppID)
        QGuiApplication::setDesktopFileName(QString::fromUtf16(app->m_pszAppID));

    // Qt's texts speak the language of the program's own, as its version
    // block names it, whatever the system's locale.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const VersionResource* version = FindVersionResource();
    const char* locale = version ? LocaleOfLanguage(version->language) : nullptr;
    if (!locale) return false;
    const QString dir = translationsDir.empty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                                : QString::fromStdString(translationsDir);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QString::fromLatin1(locale)), QStringLiteral("qtbase"),
                          QStringLiteral("_"), dir) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

}  // namespace kovra::platform
