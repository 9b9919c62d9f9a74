// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu's calls, each one of the layer's menu functions: the same over
// every window system. Which object a menu handle has is the system's
// (qt/CMenu.cpp, win32/CMenu.cpp).
#include "CMenu.h"

#include <string>

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char16_t* lpszNewItem) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, AsWcstr(lpszNewItem));
}

UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }

UINT CMenu::GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
    return ::GetMenuState(m_hMenu, nID, nFlags);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    const int length = ::GetMenuStringW(m_hMenu, nIDItem, nullptr, 0, nFlags);
    if (length <= 0) {
        rString.Empty();
        return 0;
    }
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetMenuStringW(m_hMenu, nIDItem, AsWcstr(text.data()), length + 1, nFlags);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    rString = CString(std::move(text));
    return copied;
}
