// SPDX-License-Identifier: GPL-3.0-or-later
// A menu handle in MFC's terms.
// Implemented in CMenu.cpp over the menu functions (qt/Handles.cpp, or on
// Windows the system's); the handle's object in qt/CMenu.cpp or win32/CMenu.cpp.
#pragma once

#include "CString.h"
#include "WinUser.h"

class CMenu {
public:
    CMenu() = default;
    explicit CMenu(HMENU menu) : m_hMenu(menu) {}
    virtual ~CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // The wrapper that lives as long as the menu does.
    static CMenu* FromHandle(HMENU menu);

    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char16_t* lpszNewItem = nullptr);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int nPos) const;
    UINT GetMenuState(UINT nID, UINT nFlags) const;
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
    operator HMENU() const { return m_hMenu; }  // NOLINT: implicit as in MFC

    HMENU m_hMenu = nullptr;
};
