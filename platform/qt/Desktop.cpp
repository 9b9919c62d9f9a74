// SPDX-License-Identifier: GPL-3.0-or-later
#include "Desktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include "KovraVersion.h"

namespace kovra::platform {

bool JoinDesktop(const std::string& translationsDir) {
    QGuiApplication::setDesktopFileName(QStringLiteral(KOVRA_APP_ID));

    // The dialogs are Chinese whatever the system's locale, so Qt's texts
    // are too: the translation is chosen by name, not by locale.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const QString dir = translationsDir.empty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                                                : QString::fromStdString(translationsDir);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

}  // namespace kovra::platform
