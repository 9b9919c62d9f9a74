// SPDX-License-Identifier: GPL-3.0-or-later
// CMenu: a menu handle's object, over the menu functions.
#include "CMenu.h"

#include <memory>
#include <string>

#include "Handles.h"

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    if (!menu->wrapper) menu->wrapper = std::make_unique<CMenu>(menu);
    return menu->wrapper.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCWSTR lpszNewItem) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }

UINT CMenu::GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
    return ::GetMenuState(m_hMenu, nID, nFlags);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    const int length = ::GetMenuStringW(m_hMenu, nIDItem, nullptr, 0, nFlags);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetMenuStringW(m_hMenu, nIDItem, text.data(), length + 1, nFlags);
    text.resize(static_cast<std::size_t>(copied));
    rString = CString(std::move(text));
    return copied;
}
