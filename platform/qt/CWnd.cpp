// SPDX-License-Identifier: GPL-3.0-or-later
// CWnd over the layer's windows: the window attached to its object and
// the default processing; the rest is in ../CWnd.cpp.
#include "CWnd.h"

#include <memory>

#include "Window.h"

using namespace kovra::platform;

CWnd::~CWnd() {
    if (IsWindow(m_hWnd) && m_hWnd->m_wnd == this) m_hWnd->m_wnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!IsWindow(hWnd)) return nullptr;
    if (hWnd->m_wnd) return hWnd->m_wnd;
    if (!hWnd->m_wrapper) {
        hWnd->m_wrapper = std::make_unique<CWnd>();
        hWnd->m_wrapper->m_hWnd = hWnd;
    }
    return hWnd->m_wrapper.get();
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!IsWindow(hWnd) || hWnd->m_wnd || m_hWnd) return FALSE;
    hWnd->m_wnd = this;
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND h = m_hWnd;
    if (IsWindow(h) && h->m_wnd == this) h->m_wnd = nullptr;
    m_hWnd = nullptr;
    return h;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return IsWindow(m_hWnd) ? m_hWnd->DefProc(message, wParam, lParam) : 0;
}
