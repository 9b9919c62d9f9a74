// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs built from a template of the resource script. DoModal creates the
// dialog and its controls, sends WM_INITDIALOG (OnInitDialog), shows it and
// runs its modal loop until EndDialog; IDOK and IDCANCEL end it through
// OnOK and OnCancel unless the class's message map takes them first.
//
// Keyboard, as Windows' dialog manager does it: Tab and Shift+Tab follow
// the template order over WS_TABSTOP controls; Enter presses the default
// push button (a focused push button presses itself); Esc sends IDCANCEL;
// Alt+Space, or a right click on the dialog's free area, opens the
// dialog's system menu; the close box sends WM_SYSCOMMAND SC_CLOSE.
//
// Testing: platform/testing/DialogTesting.h runs code inside a dialog's
// modal loop and drives it like a person.
// Implemented in CDialog.cpp (the message map, OK, Cancel) and
// qt/CDialog.cpp; the dialog's window is qt/DialogWindow.cpp.
// On Windows in win32/CDialog.cpp: the system's dialog manager from the
// same templates (win32/DialogTemplateBytes.cpp).
#pragma once

#include "CWnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // The value passed to EndDialog, or -1 when the template is missing or
    // the dialog could not be created.
    virtual INT_PTR DoModal();
    // Modeless: creates the dialog and returns once it is initialised.
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);
    // Moves the focus to a control as Tab would: a push button given the
    // focus so becomes the default one, which Enter presses.
    void GotoDlgCtrl(CWnd* pWndCtrl);

    virtual BOOL OnInitDialog();
    BOOL OnCmdMsg(UINT nID, int nCode) override;

protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

private:
    bool CreateFromTemplate(CWnd* pParentWnd);
};
