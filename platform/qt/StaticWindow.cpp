// SPDX-License-Identifier: GPL-3.0-or-later
// "Static": text and icons.
#include "Controls.h"

#include <QLabel>

#include "DialogWindow.h"
#include "Handles.h"

namespace kovra::platform {

namespace {

// Windows' prefix rule: "&x" underlines x, "&&" is a literal ampersand.
QString WithoutMnemonics(const QString& text) {
    // Tracing "A&&B&c&" gives "A&Bc": "&&" keeps one '&', "&c" keeps 'c', and a lone trailing '&'
    // is dropped.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        out.append(text[i]);
    }
    return out;
}

}  // namespace

StaticWindow::StaticWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle), m_text(TextAt(item.text)) {
    auto* label = new QLabel(dialog.Widget());
    Bind(label);
    label->setFocusPolicy(Qt::NoFocus);
    // Any style whose type is SS_ICON takes the icon path and skips all text setup.
    if (!IsText()) {
        // SS_ICON: the control takes the icon's own size.
        ShowIcon(LoadIconW(Module(), MAKEINTRESOURCEW(item.iconId)));
        return;
    }
    label->setTextFormat(Qt::PlainText);
    const DWORD type = item.style & SS_TYPEMASK;
    Qt::Alignment align = Qt::AlignLeft;
    // Every text type other than SS_CENTER and SS_RIGHT is left-aligned.
    if (type == SS_CENTER)
        align = Qt::AlignHCenter;
    else if (type == SS_RIGHT)
        align = Qt::AlignRight;
    label->setAlignment(align | Qt::AlignTop);
    // Text wraps for every text type except SS_LEFTNOWORDWRAP.
    label->setWordWrap(type != SS_LEFTNOWORDWRAP);
    SetText(m_text);
}

bool StaticWindow::IsText() const { return (m_style & SS_TYPEMASK) != SS_ICON; }

QLabel* StaticWindow::Label() const { return static_cast<QLabel*>(Widget()); }

QString StaticWindow::ShownText() const {
    const QString text = ToQString(m_text);
    return (m_style & SS_NOPREFIX) ? text : WithoutMnemonics(text);
}

std::u16string StaticWindow::Text() const { return m_text; }

void StaticWindow::SetText(std::u16string_view text) {
    m_text = std::u16string(text);
    // An icon control records the text but changes nothing on screen.
    if (!IsText()) return;
    // With a buddy Qt reads the ampersands as Windows does; without one it
    // would show them, so they are taken out here.
    const bool keepPrefix = !(m_style & SS_NOPREFIX) && Label()->buddy();
    Label()->setText(keepPrefix ? ToQString(text) : ShownText());
}

void StaticWindow::ShowIcon(HICON icon) {
    m_icon = icon;
    // The icon is drawn square, SM_CXICON pixels on each side, at the label's device pixel ratio.
    const int size = GetSystemMetrics(SM_CXICON);
    QLabel* label = Label();
    // A null icon leaves an empty label, still resized to the icon size.
    if (icon)
        label->setPixmap(icon->Pixmap(size, label->devicePixelRatioF()));
    else
        label->clear();
    label->resize(size, size);
}

LRESULT StaticWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case STM_SETICON: {
            HICON previous = m_icon;
            // ShowIcon resizes the label. The position is read here and restored after the call,
            // so the control keeps its top-left corner.
            const QPoint at = Widget()->pos();
            ShowIcon(reinterpret_cast<HICON>(wParam));
            Widget()->move(at);
            // The previous handle is returned as the result, as STM_SETICON reports it.
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETICON:
            return reinterpret_cast<LRESULT>(m_icon);
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

}  // namespace kovra::platform
