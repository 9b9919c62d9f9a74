// SPDX-License-Identifier: GPL-3.0-or-later
// "SysListView32": the list view in report view.
#include "Controls.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "CommCtrl.h"
#include "DialogWindow.h"

namespace kovra::platform {

namespace {

// The text of an LVITEMW or LVCOLUMNW (null: empty).
QString ItemText(LPCWSTR text) { return ToQString(TextAt(text)); }

}  // namespace

ListViewWindow::ListViewWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    auto* tree = new QTreeWidget(dialog.Widget());
    Bind(tree);
    // Together with the next two settings, this makes the tree behave as a flat list of top-level
    // rows.
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setAllColumnsShowFocus(true);
    // The tree starts with no columns. Each column comes from LVM_INSERTCOLUMNW.
    tree->setColumnCount(0);
    tree->setSelectionMode((item.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setFocusPolicy(PolicyFor(item.style, Qt::ClickFocus));
    if (!(item.style & WS_BORDER)) tree->setFrameShape(QFrame::NoFrame);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [this] {
        // Changes made while rows are being inserted or cleared are not reported; those paths keep
        // m_selected themselves.
        if (m_filling) return;
        const QList<QTreeWidgetItem*> chosen = Tree()->selectedItems();
        // Only the first selected row is tracked, so with extended selection any further rows
        // selected are not reported.
        const int row = chosen.isEmpty() ? -1 : Tree()->indexOfTopLevelItem(chosen.front());
        if (row == m_selected) return;
        const int previous = m_selected;
        m_selected = row;
        // The old row is reported deselected before the new one is reported selected. If row 1 was
        // selected and row 3 is clicked, row 1 goes from SELECTED to 0, then row 3 goes to
        // SELECTED|FOCUSED.
        if (previous >= 0) Notify(LVN_ITEMCHANGED, previous, 0, LVIS_SELECTED);
        if (row >= 0) Notify(LVN_ITEMCHANGED, row, LVIS_SELECTED | LVIS_FOCUSED, 0);
    });
    // The arrow keys select the row they move to, as a list view's do; Qt
    // would only move the focus frame when nothing is selected yet.
    QObject::connect(
        tree, &QTreeWidget::currentItemChanged, tree,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
            // This applies only with LVS_SINGLESEL; extended selection keeps Qt's own arrow-key
            // behaviour.
            if (!m_filling && current && !current->isSelected() && (m_style & LVS_SINGLESEL))
                current->setSelected(true);
        });
    QObject::connect(tree, &QTreeWidget::itemActivated, tree, [this](QTreeWidgetItem* row) {
        // Activation is passed on as NM_DBLCLK, with the row's index.
        Notify(NM_DBLCLK, Tree()->indexOfTopLevelItem(row), 0, 0);
    });
}

QTreeWidget* ListViewWindow::Tree() const { return static_cast<QTreeWidget*>(Widget()); }

// The structure lives on this stack frame, so the parent sees it only during the synchronous send.
// uChanged is set only for LVN_ITEMCHANGED.
void ListViewWindow::Notify(UINT code, int row, UINT newState, UINT oldState) {
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = this;
    nm.hdr.idFrom = static_cast<UINT_PTR>(m_id);
    nm.hdr.code = code;
    nm.iItem = row;
    nm.iSubItem = 0;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = code == LVN_ITEMCHANGED ? LVIF_STATE : 0;
    SendMessageW(m_parent, WM_NOTIFY, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&nm));
}

LRESULT ListViewWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QTreeWidget* tree = Tree();
    // wParam is a row for the item messages and a column position for LVM_INSERTCOLUMNW.
    const int row = static_cast<int>(wParam);
    switch (message) {
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (!column) return -1;
            // An out-of-range position is clamped. With two columns, a wParam of 7 appends at 2
            // and a negative one inserts at 0.
            const int at = std::clamp(row, 0, tree->columnCount());
            QTreeWidgetItem* header = tree->headerItem();
            const int count = tree->columnCount();
            tree->setColumnCount(count + 1);
            // Header texts from the end down to the insertion point each move right by one, which
            // frees column at for the new title.
            for (int c = count; c > at; --c) header->setText(c, header->text(c - 1));
            header->setText(at, (column->mask & LVCF_TEXT) ? ItemText(column->pszText) : QString());
            // A width is applied only when LVCF_WIDTH is set and cx is not negative.
            if ((column->mask & LVCF_WIDTH) && column->cx >= 0)
                tree->header()->resizeSection(at, column->cx);
            return at;
        }
        case LVM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (!item) return -1;
            // The position is clamped. With three rows, an iItem of 10 appends at 3 and -1 inserts
            // at the top.
            const int at = std::clamp(item->iItem, 0, tree->topLevelItemCount());
            auto* entry = new QTreeWidgetItem;
            if (item->mask & LVIF_TEXT) entry->setText(0, ItemText(item->pszText));
            // m_filling stays set for the insertion, so any selection signal it raises is not
            // reported.
            m_filling = true;
            tree->insertTopLevelItem(at, entry);
            m_filling = false;
            // This keeps m_selected on the same item. If row 2 is selected and a row is inserted
            // at 1, it becomes 3.
            if (m_selected >= at) ++m_selected;
            return at;
        }
        case LVM_SETITEMTEXTW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            if (!item || !entry || item->iSubItem < 0 || item->iSubItem >= tree->columnCount())
                return FALSE;
            entry->setText(item->iSubItem, ItemText(item->pszText));
            return TRUE;
        }
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            // Without a buffer nothing is copied and 0 is returned. A missing row reads as empty
            // text.
            if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
            const std::u16string text =
                entry ? FromQString(entry->text(item->iSubItem)) : std::u16string();
            const std::size_t n =
                std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
            std::copy_n(text.data(), n, item->pszText);
            item->pszText[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case LVM_GETITEMCOUNT:
            return tree->topLevelItemCount();
        case LVM_DELETEALLITEMS: {
            // The tree is cleared silently, then a single deselection of the old row is reported,
            // if there was one.
            const int previous = m_selected;
            m_filling = true;
            tree->clear();
            m_filling = false;
            m_selected = -1;
            if (previous >= 0) Notify(LVN_ITEMCHANGED, previous, 0, LVIS_SELECTED);
            return TRUE;
        }
        case LVM_GETNEXTITEM: {
            const UINT flags = static_cast<UINT>(lParam);
            // A wParam of -1 searches from row 0; any other row searches from the row after it.
            const int start = row < 0 ? 0 : row + 1;
            // With LVNI_SELECTED only the tracked row can match. With row 4 selected, a wParam of
            // -1 gives 4 and a wParam of 4 gives -1.
            if (flags & LVNI_SELECTED) return m_selected >= start ? m_selected : -1;
            return start < tree->topLevelItemCount() ? start : -1;
        }
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            if (!item || !entry) return FALSE;
            // m_filling is not set here, so this selection change goes through
            // itemSelectionChanged and is reported like a user's.
            if (item->stateMask & LVIS_SELECTED) entry->setSelected(item->state & LVIS_SELECTED);
            if ((item->stateMask & LVIS_FOCUSED) && (item->state & LVIS_FOCUSED))
                tree->setCurrentItem(entry, 0, QItemSelectionModel::NoUpdate);
            return TRUE;
        }
        case LVM_ENSUREVISIBLE:
            // A row that does not exist is skipped, but TRUE is still returned.
            if (QTreeWidgetItem* entry = tree->topLevelItem(row)) tree->scrollToItem(entry);
            return TRUE;
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

}  // namespace kovra::platform
