// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's font: the template's face, or the desktop's UI font in place
// of the Windows UI faces, with Chinese fallbacks.
#include "DialogWindow.h"

#include <QFontDatabase>
#include <QStringList>
#include <algorithm>
#include <iterator>

namespace kovra::platform {

namespace {

// The Windows faces that stand for "the system's dialog font".
bool IsWindowsUiFace(const QString& face) {
    static const char* const faces[] = {"MS Shell Dlg",
                                        "MS Shell Dlg 2",
                                        "MS Sans Serif",
                                        "Microsoft Sans Serif",
                                        "Tahoma",
                                        "Segoe UI",
                                        "System",
                                        "SimSun",
                                        "NSimSun",
                                        "Microsoft YaHei",
                                        "Microsoft YaHei UI",
                                        "宋体",
                                        "微软雅黑"};
    return std::any_of(std::begin(faces), std::end(faces), [&](const char* f) {
        return face.compare(QString::fromUtf8(f), Qt::CaseInsensitive) == 0;
    });
}

// Sans-serif faces for Simplified Chinese, best first, so that Han
// characters take their PRC forms whatever the locale. Given to Qt as the
// font's further families: Qt takes the first installed one for glyphs the
// UI face lacks when it matches the font, so nothing here asks for the list
// of installed fonts.
const QStringList& ChineseFamilies() {
    static const QStringList families{
        QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Source Han Sans SC"),
        QStringLiteral("Source Han Sans CN"), QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Droid Sans Fallback")};
    return families;
}

}  // namespace

QFont DialogFont(const DialogTemplate& tmpl) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QStringList families{font.family()};
    if (tmpl.style & DS_SETFONT) {
        // A face of the template's own leads; where it is not installed Qt
        // passes on to the desktop's UI face, so nothing is looked up here.
        const QString face = ToQString(TextAt(tmpl.typeface));
        if (!face.isEmpty() && !IsWindowsUiFace(face)) families.prepend(face);
        if (tmpl.pointSize > 0) font.setPointSize(tmpl.pointSize);
        if (tmpl.weight >= 600) font.setWeight(QFont::Bold);
        font.setItalic(tmpl.italic != 0);
    }
    font.setFamilies(families + ChineseFamilies());
    return font;
}

}  // namespace kovra::platform
