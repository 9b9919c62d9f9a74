// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd over a system window: attached by subclassing (the window's
// procedure replaced by the layer's, the old one kept for the default
// processing), the wait cursor; the rest is in ../CWnd.cpp.
#include "CWnd.h"

#include "Afx.h"
#include "Window.h"

using namespace kovra::platform::win32;

CWnd::~CWnd() {
    if (const WindowRecord* record = FindRecord(m_hWnd); record && record->wnd == this)
        Detach(m_hWnd);
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd || !::IsWindow(hWnd)) return nullptr;
    if (const WindowRecord* record = FindRecord(hWnd); record && record->wnd) return record->wnd;
    return WrapperFor(hWnd);
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (m_hWnd || !::IsWindow(hWnd)) return FALSE;
    return Attach(hWnd, this) ? TRUE : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    HWND hWnd = m_hWnd;
    if (const WindowRecord* record = FindRecord(hWnd); record && record->wnd == this) Detach(hWnd);
    m_hWnd = nullptr;
    return hWnd;
}

void CWnd::BeginWaitCursor() {
    if (WindowRecord* record = FindRecord(m_hWnd)) ++record->busy;
    RefreshCursor();
}

void CWnd::EndWaitCursor() {
    if (WindowRecord* record = FindRecord(m_hWnd); record && record->busy > 0) --record->busy;
    RefreshCursor();
}

void CWnd::DragAcceptFiles(BOOL bAccept) { ::DragAcceptFiles(m_hWnd, bAccept); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? CallOldProc(m_hWnd, message, wParam, lParam) : 0;
}
