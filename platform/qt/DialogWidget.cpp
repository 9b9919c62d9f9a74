// SPDX-License-Identifier: GPL-3.0-or-later
// The QDialog of a dialog window: Qt's events (keys, closing, painting, the
// context menu) turned into the messages Windows' dialog manager sends.
#include "DialogWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

#include "Controls.h"

namespace kovra::platform {

namespace {

QKeyCombination KeyOf(const QKeyEvent* e) { return e->keyCombination(); }

bool IsEnter(const QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

bool IsAltSpace(const QKeyEvent* e) {
    return KeyOf(e) == QKeyCombination(Qt::AltModifier, Qt::Key_Space);
}

bool IsEscape(const QKeyEvent* e) {
    return e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier;
}

}  // namespace

DialogWidget::DialogWidget(DialogWindow& window, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_window(window) {
    setSizeGripEnabled(false);
}

void DialogWidget::reject() {
    if (m_window.Ending()) {
        QDialog::reject();
        return;
    }
    HWND cancel = m_window.Child(IDCANCEL);
    SendMessageW(&m_window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cancel));
}

void DialogWidget::accept() {
    if (m_window.Ending()) {
        QDialog::accept();
        return;
    }
    HWND ok = m_window.Child(IDOK);
    SendMessageW(&m_window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

void DialogWidget::paintEvent(QPaintEvent* event) { m_window.Paint(event); }

void DialogWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The native window exists now and is not mapped yet: its first
    // exposure comes after the map.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    if (m_window.Ending() || m_window.Ended()) {
        event->accept();
        return;
    }
    // The close box and Alt+F4: the system menu's Close, as on Windows.
    event->ignore();
    SendMessageW(&m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool DialogWidget::HandleDialogKey(QKeyEvent* event, QWidget* target) {
    if (IsAltSpace(event)) {
        SendMessageW(&m_window, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return true;
    }
    if (IsEscape(event)) {
        reject();
        return true;
    }
    if (IsEnter(event)) {
        // A push button with the focus presses itself.
        if (qobject_cast<QPushButton*>(target)) return false;
        m_window.PressDefaultButton();
        return true;
    }
    return false;
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    if (HandleDialogKey(event, this)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        m_window.FitStaticTexts();
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* link = dynamic_cast<LinkWindow*>(WindowFromWidget(widget));
    if (event->type() == QEvent::KeyPress && IsAltSpace(static_cast<QKeyEvent*>(event))) {
        return HandleDialogKey(static_cast<QKeyEvent*>(event), widget);
    }
    if (link && link->HandleEvent(event)) return true;
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Push buttons take no arrow keys: they move through the group.
    if (dynamic_cast<ButtonWindow*>(WindowFromWidget(widget)) &&
        key->modifiers() == Qt::NoModifier) {
        const int k = key->key();
        if (k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right || k == Qt::Key_Down) {
            m_window.MoveInGroup(WindowFromWidget(widget), k == Qt::Key_Right || k == Qt::Key_Down);
            return true;
        }
    }
    // A multi-line edit without ES_WANTRETURN leaves Enter and Esc to the
    // dialog, which Qt's text edit would otherwise keep.
    auto* edit = dynamic_cast<EditWindow*>(WindowFromWidget(widget));
    if (edit && edit->IsMultiLine() && !edit->WantsReturn() && (IsEnter(key) || IsEscape(key))) {
        return HandleDialogKey(key, widget);
    }
    return false;
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Only the dialog's free area opens the system menu.
    if (childAt(event->pos())) {
        event->ignore();
        return;
    }
    const QPoint global = event->globalPos();
    SendMessageW(&m_window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(&m_window),
                 MAKELPARAM(static_cast<WORD>(global.x()), static_cast<WORD>(global.y())));
    event->accept();
}

}  // namespace kovra::platform
