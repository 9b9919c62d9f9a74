// SPDX-License-Identifier: GPL-3.0-or-later
// A window in MFC's terms. A CWnd is attached to a window (m_hWnd) either
// because the layer created the window for it (a dialog) or through
// SubclassWindow (DDX_Control); messages sent to the window then pass
// through the object's WindowProc and message map before the platform's
// default processing.
// Implemented in CWnd.cpp (messages, data exchange) for both window
// systems; the attaching and the default processing in qt/CWnd.cpp, with
// qt/Window.cpp (window operations), qt/DialogWindow.cpp (DestroyWindow) and
// qt/DroppedFiles.cpp (DragAcceptFiles); on Windows in win32/CWnd.cpp, over
// win32/Window.cpp's records of attached windows.
#pragma once

#include "CCmdTarget.h"
#include "CMenu.h"
#include "CString.h"
#include "WinUser.h"

class CDataExchange;

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;

    // The object attached to the window, or a wrapper that lives as long
    // as the window.
    static CWnd* FromHandle(HWND hWnd);

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }  // NOLINT: implicit as in MFC

    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

    void SetWindowText(const char16_t* lpszString) { ::SetWindowTextW(m_hWnd, AsWcstr(lpszString)); }
    int GetWindowText(char16_t* lpszStringBuf, int nMaxCount) const {
        return ::GetWindowTextW(m_hWnd, AsWcstr(lpszStringBuf), nMaxCount);
    }
    void GetWindowText(CString& rString) const;
    void SetDlgItemText(int nID, const char16_t* lpszString) {
        ::SetWindowTextW(::GetDlgItem(m_hWnd, nID), AsWcstr(lpszString));
    }
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }

    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

    // The busy cursor over this window only (other windows keep the arrow),
    // until EndWaitCursor; while work runs elsewhere and the window stays
    // responsive.
    void BeginWaitCursor();
    void EndWaitCursor();

    // Whether files dropped on the window reach it as WM_DROPFILES.
    void DragAcceptFiles(BOOL bAccept = TRUE);

    CMenu* GetSystemMenu(BOOL bRevert) const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    BOOL DestroyWindow();

    // Runs DoDataExchange: TRUE takes the controls' data, FALSE fills them.
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Every message for the window arrives here: the message map first,
    // then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // The platform's default processing of a message.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled, with its own
    // parameters.
    LRESULT Default();

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();

private:
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{WM_NULL, 0, 0};
};

// Ties a control of the dialog to its wrapper, the first time it runs.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
