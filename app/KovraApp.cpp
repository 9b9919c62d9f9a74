// SPDX-License-Identifier: GPL-3.0-or-later
#include "KovraApp.h"

#include <memory>

#include "KovraDlg.h"
#include "KovraVersion.h"

BEGIN_MESSAGE_MAP(CKovraApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CKovraApp::CKovraApp() {
    // Restart support only: no recovery, no autosave, no reopening of files.
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
    // The desktop entry, metainfo and icon carry the same name.
    SetAppID(u"" KOVRA_APP_ID);
}

CKovraApp::~CKovraApp() = default;

CKovraApp theApp;

BOOL CKovraApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls;
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();

    auto shellManager = std::make_unique<CShellManager>();

    SetRegistryKey(u"应用程序向导生成的本地应用程序");

    {
        CKovraDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();

        shellManager.reset();
        m_pMainWnd = nullptr;  // the dialog goes at the end of this block
    }

    // The dialog has closed: end the application rather than start its
    // message loop.
    return FALSE;
}
