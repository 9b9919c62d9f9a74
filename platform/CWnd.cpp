// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd's part that only speaks the layer's Win32 terms: messages through
// the message map, data exchange, the calls that are a message or two. How
// an object is attached to its window and what the default processing is
// belong to each window system (qt/CWnd.cpp, win32/CWnd.cpp).
#include "CWnd.h"

#include <algorithm>
#include <string>

#include "Afx.h"

// Gives FALSE without a parent; otherwise attaches this object to the parent's child that has id
// nID.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    return pParent ? SubclassWindow(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID))) : FALSE;
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

// Sizes the buffer from the reported length plus one unit for the terminator. It then cuts the
// buffer to what was copied, clamped at zero, so a failed copy gives an empty string and no
// trailing NULs remain.
void CWnd::GetWindowText(CString& rString) const {
    const int length = GetWindowTextLength();
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetWindowTextW(m_hWnd, AsWcstr(text.data()), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    rString = CString(std::move(text));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    HMENU menu = ::GetSystemMenu(m_hWnd, bRevert);
    return menu ? CMenu::FromHandle(menu) : nullptr;
}

// Returns the icon of that size that the window had before.
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL, 0));
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// Always TRUE: the exchange reports no failure, so CDialog::OnOK always goes on to EndDialog.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// Keeps the outer message and restores it afterwards, so Default() in a handler still replays that
// handler's own message even after a nested message reached the same window.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_current = saved;
    return result;
}

// WM_COMMAND and WM_NOTIFY take their own routes; any other message is looked up with code and id
// 0. *pResult is written only when the message was handled.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    BOOL handled = FALSE;
    if (message == WM_COMMAND) {
        // A window procedure that processes WM_COMMAND returns zero.
        handled = OnCommand(wParam, lParam);
    } else if (message == WM_NOTIFY) {
        // A WM_NOTIFY without a header stays unhandled, because OnNotify reads the header through
        // lParam.
        handled = lParam ? OnNotify(wParam, lParam, &result) : FALSE;
    } else if (const AFX_MSGMAP_ENTRY* entry =
                   AfxFindMessageEntry(GetMessageMap(), message, 0, 0)) {
        result = entry->pfn(this, wParam, lParam);
        handled = TRUE;
    }
    if (handled && pResult) *pResult = result;
    return handled;
}

// The low word of wParam is the id and the high word the notification code; lParam is unused.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), static_cast<int>(HIWORD(wParam)));
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), WM_NOTIFY, header->code,
                                                        static_cast<UINT>(header->idFrom));
    if (!entry) return FALSE;
    // The handler receives the NMHDR pointer as lParam with wParam 0; its return value becomes the
    // message's result.
    const LRESULT result = entry->pfn(this, 0, lParam);
    if (pResult) *pResult = result;
    return TRUE;
}

LRESULT CWnd::Default() {
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }

// Attaches a control only once: a control that already has a window, a null exchange or a missing
// dialog window are each left as they are. This holds in both directions of UpdateData.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd || !pDX || !pDX->m_pDlgWnd) return;
    rControl.SubclassWindow(::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC));
}
