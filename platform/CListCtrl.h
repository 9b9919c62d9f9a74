// SPDX-License-Identifier: GPL-3.0-or-later
// A list control ("SysListView32", report view) in MFC's terms.
// Inline only; the control itself is in qt/ListViewWindow.cpp.
#pragma once

#include "CWnd.h"
#include "CommCtrl.h"

class CListCtrl : public CWnd {
public:
    // A negative width leaves LVCF_WIDTH out of the mask, so the control's own width applies; the
    // default is -1. The result is the new column's index, or -1 on failure.
    int InsertColumn(int nCol, const char16_t* lpszColumnHeading, int nFormat = LVCFMT_LEFT,
                     int nWidth = -1) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT | LVCF_TEXT | (nWidth >= 0 ? LVCF_WIDTH : 0U);
        column.fmt = nFormat;
        column.cx = nWidth;
        column.pszText = const_cast<LPWSTR>(AsWcstr(lpszColumnHeading));
        return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol),
                                            reinterpret_cast<LPARAM>(&column)));
    }
    // Sets only the text of column 0. The control returns the index the item actually got, or -1.
    int InsertItem(int nItem, const char16_t* lpszItem) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = nItem;
        item.pszText = const_cast<LPWSTR>(AsWcstr(lpszItem));
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    // The mask stays zero: LVM_SETITEMTEXTW takes the row from wParam and reads only iSubItem and
    // pszText.
    BOOL SetItemText(int nItem, int nSubItem, const char16_t* lpszText) {
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = const_cast<LPWSTR>(AsWcstr(lpszText));
        return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem),
                                             reinterpret_cast<LPARAM>(&item)));
    }
    // Reads into a fixed buffer of 1024 units, so longer text comes back cut to at most 1023
    // units. The buffer starts zeroed, so a failed read gives an empty string.
    CString GetItemText(int nItem, int nSubItem) const {
        WCHAR buffer[1024] = {};
        LVITEMW item{};
        item.iSubItem = nSubItem;
        item.pszText = buffer;
        item.cchTextMax = 1024;
        SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item));
        return CString(AsU16cstr(buffer));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
    // nItem -1 searches from the first item; nFlags such as LVNI_SELECTED choose what matches. The
    // result is -1 when nothing does.
    int GetNextItem(int nItem, UINT nFlags) const {
        return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), nFlags));
    }
    // Only the bits set in nMask take nState's values; the others keep theirs.
    BOOL SetItemState(int nItem, UINT nState, UINT nMask) {
        LVITEMW item{};
        item.state = nState;
        item.stateMask = nMask;
        return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem),
                                             reinterpret_cast<LPARAM>(&item)));
    }
    // With bPartialOK TRUE, an item that is already partly visible counts as visible.
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) {
        return static_cast<BOOL>(
            SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
    }
};
