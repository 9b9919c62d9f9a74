// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog window: its record and widget, its messages, the dialog
// manager's keys (default button, groups), its modal loop, and the Win32
// functions on dialogs.
#include "DialogWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "Controls.h"
#include "Handles.h"
#include "ShellApi.h"

namespace kovra::platform {

namespace {

// Owns each dialog made by CreateDialogWindow until DestroyWindow erases its entry, which runs the
// dialog's destructor; the handles given out point into these records.
std::vector<std::unique_ptr<DialogWindow>>& TopLevels() {
    // Never destroyed: a dialog left open at exit must not outlive Qt.
    static auto* windows = new std::vector<std::unique_ptr<DialogWindow>>;
    return *windows;
}

// Dialogs inside RunModal, innermost last; ActiveModal reads the back. The entries own nothing.
std::vector<DialogWindow*>& ModalStack() {
    static std::vector<DialogWindow*> stack;
    return stack;
}

}  // namespace

DialogWindow::DialogWindow(const DialogTemplate& tmpl, HWND owner)
    : HWND__(owner, 0, tmpl.style, tmpl.exStyle) {
    QWidget* ownerWidget = IsWindow(owner) ? owner->Widget() : nullptr;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    // WS_CAPTION is two bits, border and dialog frame; the title shows only when both are set.
    // With CustomizeWindowHint, only the hints added here appear.
    if ((tmpl.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;

    // The base units below must be set before the size and the controls are made, since both
    // convert dialog units to pixels.
    auto* widget = new DialogWidget(*this, ownerWidget, flags);
    Bind(widget);
    widget->setWindowTitle(ToQString(TextAt(tmpl.caption)));
    widget->setFont(DialogFont(tmpl));

    // Windows' dialog base units: the average width of the 52 letters,
    // rounded, and the font's height (here including the CJK fallback's).
    const QFontMetrics fm(widget->font());
    const int alphabet = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // This rounds the average of the 52 letters, half up. An alphabet of 390 px gives 390/26 = 15,
    // then (15+1)/2 = 8, for an average of 7.5. An alphabet of 377 px gives 14, then 7. The floor
    // of 1 keeps a zero-width font from giving zero units.
    m_baseX = std::max(1, (alphabet / 26 + 1) / 2);
    m_baseY = std::max(1, fm.height());

    widget->setFixedSize(ToPixelsX(tmpl.cx), ToPixelsY(tmpl.cy));
    CreateControls(tmpl);
    // Disabling the dialog's widget disables every control inside it too.
    if (tmpl.style & WS_DISABLED) widget->setEnabled(false);
}

// The returned handle does not own the dialog: TopLevels keeps it.
HWND CreateDialogWindow(const DialogTemplate& tmpl, HWND owner) {
    OpenMessageQueue();
    TopLevels().push_back(std::make_unique<DialogWindow>(tmpl, owner));
    return TopLevels().back().get();
}

DialogWindow::~DialogWindow() {
    for (auto& child : m_children) child->Destroying();
    // The widgets go first, while the records their signals reach still exist.
    delete Widget();
    // The records go last, once no widget is left to signal them.
    m_children.clear();
}

// The children are told before the dialog's own handling runs.
void DialogWindow::Destroying() {
    for (auto& child : m_children) child->Destroying();
    HWND__::Destroying();
}

DialogWidget* DialogWindow::Dialog() const { return static_cast<DialogWidget*>(Widget()); }

// Null for a dead handle or for a control. The Win32 functions below therefore return FALSE for
// anything but a dialog.
DialogWindow* DialogWindow::FromHandle(HWND hWnd) {
    return IsWindow(hWnd) ? dynamic_cast<DialogWindow*>(hWnd) : nullptr;
}

DialogWindow* DialogWindow::ActiveModal() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

// Linear search in creation order: with duplicate ids the first child wins, and with none the
// result is null.
HWND DialogWindow::Child(int id) const {
    for (const auto& child : m_children) {
        if (child->m_id == id) return child.get();
    }
    return nullptr;
}

std::u16string DialogWindow::Text() const {
    return Widget() ? FromQString(Widget()->windowTitle()) : std::u16string();
}

void DialogWindow::SetText(std::u16string_view text) {
    if (Widget()) Widget()->setWindowTitle(ToQString(text));
}

// Asking through DM_GETDEFID lets a dialog procedure answer. Without DC_HASDEFID in the high word,
// IDOK is used. A disabled button only beeps. When no child has the id, the command is still sent,
// with a null control handle.
void DialogWindow::PressDefaultButton() {
    const LRESULT def = SendMessageW(this, DM_GETDEFID, 0, 0);
    const int id = HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID
                       ? LOWORD(static_cast<DWORD_PTR>(def))
                       : IDOK;
    HWND button = Child(id);
    if (button && !IsWindowEnabled(button)) {
        QApplication::beep();
        return;
    }
    SendMessageW(this, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

// Reads the style bits, not the widgets' state, and returns the first match in child order.
HWND DialogWindow::FirstTabStop() const {
    for (const auto& child : m_children) {
        if ((child->m_style & WS_TABSTOP) && !(child->m_style & WS_DISABLED) &&
            (child->m_style & WS_VISIBLE)) {
            return child.get();
        }
    }
    return nullptr;
}

bool DialogWindow::MoveInGroup(HWND from, bool forward) {
    const auto count = static_cast<int>(m_children.size());
    int index = -1;
    for (int i = 0; i < count; ++i) {
        if (m_children[static_cast<std::size_t>(i)].get() == from) index = i;
    }
    // A handle that is not a child moves nothing.
    if (index < 0) return false;
    auto groupStarts = [this](int i) {
        return (m_children[static_cast<std::size_t>(i)]->m_style & WS_GROUP) != 0;
    };
    int first = index;
    while (first > 0 && !groupStarts(first)) --first;
    // The search for the end starts after the control, so a control that itself carries WS_GROUP
    // still heads its own group.
    int last = index + 1;
    while (last < count && !groupStarts(last)) ++last;
    const int size = last - first;
    for (int step = 1; step < size; ++step) {
        // With six children, WS_GROUP on 0 and 3, and the move starting from 4: first = 3, last =
        // 6, size = 3. Forward tries 3+(1+1)%3 = 5, then 3; backward tries 3, then 5. A group of
        // one moves nowhere and returns false.
        const int i = first + ((index - first) + (forward ? step : size - step)) % size;
        QWidget* w = m_children[static_cast<std::size_t>(i)]->Widget();
        if (w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

LRESULT DialogWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // TRUE asks Initialise to put the focus on the first tab stop.
            return TRUE;
        case WM_CLOSE:
            // Closing becomes a press of Cancel; without an IDCANCEL child the control handle is
            // null.
            SendMessageW(this, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(Child(IDCANCEL)));
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are Windows' own, so they are masked off
            // before matching.
            switch (static_cast<UINT>(wParam) & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(this, WM_CLOSE, 0, 0);
                    break;
                case SC_MOVE:
                    // The window manager moves the window, as with a drag of the
                    // title bar; platforms without one ignore it.
                    if (Widget() && Widget()->windowHandle())
                        Widget()->windowHandle()->startSystemMove();
                    break;
                case SC_MINIMIZE:
                    if (Widget()) Widget()->showMinimized();
                    break;
                case SC_RESTORE:
                    if (Widget()) Widget()->showNormal();
                    break;
                case SC_KEYMENU:
                    // Opened from the keyboard at the dialog's top-left, so its first entry is
                    // highlighted.
                    if (Widget()) ShowSystemMenu(Widget()->mapToGlobal(QPoint(0, 0)), false);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CONTEXTMENU:
            // Only a menu asked for on the dialog itself; a control's request passed up here opens
            // nothing.
            if (reinterpret_cast<HWND>(wParam) == this) {
                ShowSystemMenu(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), true);
            }
            return 0;
        case WM_PAINT:
            return 0;  // Qt has painted the background
        case WM_ICONERASEBKGND: {
            auto* hdc = reinterpret_cast<HDC>(wParam);
            if (hdc && hdc->painter.isActive() && Widget()) {
                hdc->painter.fillRect(Widget()->rect(), Widget()->palette().window());
            }
            return TRUE;
        }
        case WM_QUERYDRAGICON:
            return 0;
        case WM_DROPFILES:
            // Nobody took the drop: it is released here.
            DragFinish(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_SETICON: {
            // Any size but ICON_BIG goes to the small slot. The icon it replaces is returned, as
            // Windows does.
            HICON previous = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
            (wParam == ICON_BIG ? m_bigIcon : m_smallIcon) = reinterpret_cast<HICON>(lParam);
            // One window icon holds both sizes; the big one leads.
            HICON shown = m_bigIcon ? m_bigIcon : m_smallIcon;
            if (Widget()) Widget()->setWindowIcon(shown ? shown->Icon() : QIcon());
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? m_bigIcon : m_smallIcon);
        case DM_GETDEFID:
            // Always reports an id, IDOK until DM_SETDEFID, so PressDefaultButton falls back to
            // IDOK only when a dialog procedure answers this itself.
            return MAKELONG(static_cast<WORD>(m_defId), DC_HASDEFID);
        case DM_SETDEFID:
            // Each push button is marked default just when its id matches; an id with no button
            // clears them all.
            m_defId = static_cast<int>(wParam);
            for (const auto& child : m_children) {
                if (auto* b = dynamic_cast<ButtonWindow*>(child.get()); b && b->PushButton())
                    b->PushButton()->setDefault(child->m_id == m_defId);
            }
            return TRUE;
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

void DialogWindow::Initialise() {
    HWND first = FirstTabStop();
    const LRESULT wantsFocus =
        SendMessageW(this, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0);
    // The procedure may have destroyed or ended the dialog, or changed its controls, so the dialog
    // is checked and the tab stop looked up again.
    if (wantsFocus && IsWindow(this) && !m_ended) {
        first = FirstTabStop();
        if (first && first->Widget()) first->Widget()->setFocus(Qt::TabFocusReason);
    }
}

INT_PTR DialogWindow::RunModal() {
    // A dialog ended during WM_INITDIALOG returns its result without being shown.
    if (m_ended) return m_result;
    DialogWidget* dialog = Dialog();
    if (!dialog) return -1;
    ModalStack().push_back(this);
    m_modal = true;
    dialog->setWindowModality(Qt::ApplicationModal);
    // A nested event loop runs until done() is called.
    const int code = dialog->exec();
    // Removes this dialog wherever it is in the stack, not only from the top.
    std::erase(ModalStack(), this);
    m_modal = false;
    // Only when the dialog closed without End does Qt's code become the result. Otherwise End's
    // full INT_PTR is kept rather than the int passed to done().
    if (!m_ended) {
        m_ended = true;
        m_result = code;
    }
    return m_result;
}

void DialogWindow::End(INT_PTR result) {
    m_result = result;
    m_ended = true;
    if (DialogWidget* dialog = Dialog()) {
        // While done() runs, reject, accept and closeEvent see Ending and go straight to QDialog
        // instead of sending the commands again.
        m_ending = true;
        dialog->done(static_cast<int>(result));
        m_ending = false;
    }
}

void DialogWindow::Paint(QPaintEvent*) {
    // Normally done at the exposure already.
    FitStaticTexts();
    // Set only around this WM_PAINT, the one sent from a real paint event.
    m_inPaint = true;
    SendMessageW(this, WM_PAINT, 0, 0);
    m_inPaint = false;
    if (!m_shownNotified) {
        m_shownNotified = true;
        HWND self = this;
        // Deferred until after this paint, once per dialog. With the widget as context, the call
        // is dropped if the widget is deleted first.
        QTimer::singleShot(0, Widget(), [self] { NotifyDialogShown(self); });
    }
}

}  // namespace kovra::platform

using namespace kovra::platform;

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    DialogWindow* dialog = DialogWindow::FromHandle(parent);
    if (!dialog || !proc) return FALSE;
    // The handles are copied first so the callback may destroy or change children; IsWindow skips
    // those already gone. The result is TRUE even when the callback stops early.
    std::vector<HWND> children;
    for (const auto& child : dialog->Children()) children.push_back(child.get());
    for (HWND child : children) {
        if (IsWindow(child) && !proc(child, lParam)) break;
    }
    return TRUE;
}

// Each edge is converted on its own through the dialog's base units.
BOOL MapDialogRect(HWND hDlg, LPRECT rect) {
    DialogWindow* dialog = DialogWindow::FromHandle(hDlg);
    if (!dialog || !rect) return FALSE;
    rect->left = dialog->ToPixelsX(rect->left);
    rect->right = dialog->ToPixelsX(rect->right);
    rect->top = dialog->ToPixelsY(rect->top);
    rect->bottom = dialog->ToPixelsY(rect->bottom);
    return TRUE;
}

BOOL DestroyWindow(HWND hWnd) {
    DialogWindow* dialog = DialogWindow::FromHandle(hWnd);
    if (!dialog) return FALSE;  // controls go with their dialog
    // WM_DESTROY arrives while the dialog and its controls still exist; erasing the record
    // afterwards runs the destructor.
    SendMessageW(dialog, WM_DESTROY, 0, 0);
    dialog->Destroying();
    std::erase_if(TopLevels(), [dialog](const auto& w) { return w.get() == dialog; });
    return TRUE;
}

BOOL EndDialog(HWND hDlg, INT_PTR result) {
    DialogWindow* dialog = DialogWindow::FromHandle(hDlg);
    if (!dialog) return FALSE;
    // Ends the dialog without destroying it.
    dialog->End(result);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL revert) {
    DialogWindow* dialog = DialogWindow::FromHandle(hWnd);
    if (!dialog) return nullptr;
    // Dropping the menu means the next call builds the default entries again. A dialog without
    // WS_SYSMENU gets null either way.
    if (revert) {
        dialog->ResetSystemMenu();
        return nullptr;
    }
    return dialog->SystemMenu(true);
}
