// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog over the layer's dialogs: made from their templates, modal and
// modeless; the rest is in ../CDialog.cpp.
#include "CDialog.h"

#include <QApplication>

#include "Afx.h"
#include "DialogWindow.h"
#include "Resources.h"

using namespace kovra::platform;

CDialog::~CDialog() {
    // A modeless dialog still open goes with its object.
    if (IsWindow(m_hWnd) && m_hWnd->m_wnd == this) ::DestroyWindow(m_hWnd);
}

bool CDialog::CreateFromTemplate(CWnd* pParentWnd) {
    if (m_hWnd || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const DialogTemplate* tmpl = FindDialogTemplate(m_nIDHelp);
    if (!tmpl) return false;
    // No parent: the dialog that is running owns it, as MFC picks the owner.
    HWND owner = pParentWnd ? pParentWnd->m_hWnd : DialogWindow::ActiveModal();
    HWND hWnd = CreateDialogWindow(*tmpl, owner);
    if (!hWnd) return false;
    m_hWnd = hWnd;
    hWnd->m_wnd = this;
    return true;
}

INT_PTR CDialog::DoModal() {
    if (!CreateFromTemplate(m_pParentWnd)) return -1;
    DialogWindow* window = DialogWindow::FromHandle(m_hWnd);
    window->Initialise();
    INT_PTR result = -1;
    if (DialogWindow* still = DialogWindow::FromHandle(window)) result = still->RunModal();
    ::DestroyWindow(window);
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
    if (!CreateFromTemplate(pParentWnd)) return FALSE;
    DialogWindow* window = DialogWindow::FromHandle(m_hWnd);
    window->Initialise();
    if (DialogWindow::FromHandle(window) && (window->m_style & WS_VISIBLE) && !window->Ended()) {
        window->Widget()->show();
    }
    return IsWindow(m_hWnd);
}

// The layer's dialog makes a focused push button the default one, whichever
// way the focus came.
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl) ::SetFocus(pWndCtrl->m_hWnd);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }
