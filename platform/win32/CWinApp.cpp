// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp: the application object's registration, its run and its
// resources.
#include "CWinApp.h"

#include <shobjidl.h>

#include "Afx.h"
#include "Application.h"

using namespace kovra::platform;
using namespace kovra::platform::win32;

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char16_t* lpszAppName) : m_pszAppName(lpszAppName) { RegisterApp(this); }

CWinApp::~CWinApp() { UnregisterApp(this); }

BOOL CWinApp::InitInstance() {
    // Restart after an update or a crash, with the same (empty) command line.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
    // Without a window nothing would ever end the loop.
    if (!m_pMainWnd || !::IsWindow(m_pMainWnd->m_hWnd)) return ExitInstance();
    MSG msg;
    int status = 0;
    while ((status = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
        if (main && ::IsDialogMessageW(main, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    const int code = status == 0 ? static_cast<int>(msg.wParam) : -1;
    return code != 0 ? code : ExitInstance();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::SetRegistryKey(const char16_t* lpszRegistryKey) {
    // Kept as MFC keeps it; the program stores nothing in the registry.
    m_pszRegistryKey = lpszRegistryKey;
}

void CWinApp::SetAppID(const char16_t* lpcszAppID) {
    m_pszAppID = lpcszAppID;
    // The task bar groups the program's windows under it.
    if (lpcszAppID) ::SetCurrentProcessExplicitAppUserModelID(AsWcstr(lpcszAppID));
}

void CWinApp::OnHelp() {
    // The program has no help file.
}
