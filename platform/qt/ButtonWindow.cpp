// SPDX-License-Identifier: GPL-3.0-or-later
// "Button": push buttons and check boxes.
#include "Controls.h"

#include <QCheckBox>
#include <QPushButton>

#include "DialogWindow.h"

namespace kovra::platform {

// Builds the widget from the template item and binds it to this window handle.
ButtonWindow::ButtonWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    QAbstractButton* button = nullptr;
    // BS_AUTOCHECKBOX gives a QCheckBox; every other button type, BS_DEFPUSHBUTTON included,
    // becomes a push button.
    if ((item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        button = new QCheckBox(ToQString(TextAt(item.text)), dialog.Widget());
    } else {
        auto* push = new QPushButton(ToQString(TextAt(item.text)), dialog.Widget());
        // Auto-default lets a focused push button act as the default, while setDefault marks only
        // the template's BS_DEFPUSHBUTTON.
        push->setAutoDefault(true);
        push->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        button = push;
    }
    Bind(button);
    // Without WS_TABSTOP the button takes the focus only on a click.
    button->setFocusPolicy(PolicyFor(item.style, Qt::ClickFocus));
    // The lambda captures the handle, and the button is the connection's context, so the
    // connection ends when the button is destroyed.
    HWND self = this;
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [self] { SendCommand(self, BN_CLICKED); });
}

// The static_cast holds because the constructor binds only QCheckBox or QPushButton.
QAbstractButton* ButtonWindow::Button() const { return static_cast<QAbstractButton*>(Widget()); }

QPushButton* ButtonWindow::PushButton() const { return qobject_cast<QPushButton*>(Widget()); }

std::u16string ButtonWindow::Text() const { return FromQString(Button()->text()); }

void ButtonWindow::SetText(std::u16string_view text) { Button()->setText(ToQString(text)); }

LRESULT ButtonWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BM_CLICK) {
        // A disabled button ignores BM_CLICK; click() emits clicked, so BN_CLICKED reaches the
        // parent.
        if (Button()->isEnabled()) Button()->click();
        return 0;
    }
    if (message == BM_GETCHECK) return Button()->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    if (message == BM_SETCHECK) {
        // Only BST_CHECKED checks the box; any other value unchecks it, and push buttons ignore
        // it.
        if (Button()->isCheckable()) Button()->setChecked(wParam == BST_CHECKED);
        return 0;
    }
    return HWND__::DefProc(message, wParam, lParam);
}

}  // namespace kovra::platform
