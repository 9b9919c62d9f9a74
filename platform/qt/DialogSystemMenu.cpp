// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's system menu: its entries, and the popup that shows them.
#include "DialogWindow.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "Handles.h"

namespace kovra::platform {

namespace {

// Where assistive technology finds the system menu, as Windows presents
// it: a menu bar of the window whose one entry, "系统", holds the menu.
// Qt leaves popup menus out of the tree of windows it shows screen readers,
// so without it the open menu would have no place there. Never shown.
class SystemMenuBar final : public QMenuBar {
public:
    explicit SystemMenuBar(QWidget* dialog) : QMenuBar(dialog) {
        setObjectName(QStringLiteral("systemMenuBar"));
        setNativeMenuBar(false);  // not the desktop's global menu either
        hide();
    }
    // A bar that is never shown takes no Alt key from the dialog.
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

}  // namespace

HMENU DialogWindow::SystemMenu(bool create) {
    if (!(m_style & WS_SYSMENU)) return nullptr;
    if (!m_sysMenu && create) {
        m_sysMenu = std::make_unique<HMENU__>();
        // The window manager owns the title bar's menu; this is the
        // dialog's own, with the entries a Windows dialog of this style has.
        m_sysMenu->items.push_back({MF_STRING, SC_MOVE, u"移动(&M)"});
        m_sysMenu->items.push_back({MF_STRING, SC_CLOSE, u"关闭(&C)\tAlt+F4"});
    }
    return m_sysMenu.get();
}

void DialogWindow::ResetSystemMenu() { m_sysMenu.reset(); }

void DialogWindow::ShowSystemMenu(const QPoint& globalPos, bool byMouse) {
    HMENU menu = SystemMenu(true);
    if (!menu || !Widget()) return;
    auto* popup = new QMenu(Widget());
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("systemMenu"));
    // Its name for assistive technology, on the bar's entry and on itself.
    popup->setTitle(QStringLiteral("系统"));
    popup->setWindowTitle(popup->title());
    if (!m_sysMenuBar) m_sysMenuBar = new SystemMenuBar(Widget());
    // The popup's entry goes with it when it closes (it deletes itself).
    m_sysMenuBar->addAction(popup->menuAction());
    const LPARAM lParam =
        byMouse ? MAKELPARAM(static_cast<WORD>(globalPos.x()), static_cast<WORD>(globalPos.y()))
                : 0;
    HWND self = this;
    for (const HMENU__::Item& item : menu->items) {
        if (item.flags & MF_SEPARATOR) {
            popup->addSeparator();
            continue;
        }
        // "text\tshortcut": Qt's own menus keep the shortcut apart from the
        // text, so assistive technology reads the entry's name and its key
        // binding rather than one string with a tab in it.
        QString text = ToQString(item.text);
        QKeySequence shortcut;
        if (const qsizetype tab = text.indexOf(u'\t'); tab >= 0) {
            shortcut = QKeySequence::fromString(text.mid(tab + 1), QKeySequence::PortableText);
            if (!shortcut.isEmpty()) text.truncate(tab);
        }
        QAction* action = popup->addAction(text);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        action->setData(QVariant::fromValue(static_cast<quint64>(item.id)));
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const UINT_PTR id = item.id;
        // Posted, as Windows does: the command runs after the menu closed.
        QObject::connect(
            action, &QAction::triggered, Widget(),
            [self, id, lParam] { SendMessageW(self, WM_SYSCOMMAND, id, lParam); },
            Qt::QueuedConnection);
    }
    popup->popup(globalPos);
    // From the keyboard the first entry is highlighted, as on Windows; the
    // focus then tells a screen reader which entry it is on.
    if (!byMouse) {
        for (QAction* action : popup->actions()) {
            if (!action->isSeparator() && action->isEnabled()) {
                popup->setActiveAction(action);
                break;
            }
        }
    }
}

}  // namespace kovra::platform
