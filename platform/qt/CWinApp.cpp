// SPDX-License-Identifier: GPL-3.0-or-later
// CWinApp: the application object's registration, its run and its
// resources.
#include "CWinApp.h"

#include <QApplication>

#include "Application.h"
#include "Handles.h"

using namespace kovra::platform;

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) { RegisterApp(this); }

CWinApp::~CWinApp() { UnregisterApp(this); }

BOOL CWinApp::InitInstance() {
    // Windows would register the process with the Restart Manager here
    // when m_dwRestartManagerSupportFlags asks for it; Linux desktops have
    // no counterpart, so the flag is kept and nothing is registered.
    return TRUE;
}

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
    if (QApplication::topLevelWidgets().isEmpty()) return ExitInstance();
    const int code = QApplication::exec();
    return code != 0 ? code : ExitInstance();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconW(Module(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
    // There is no registry: the name is kept and nothing is stored under it.
    m_pszRegistryKey = lpszRegistryKey;
}

void CWinApp::SetAppID(LPCWSTR lpcszAppID) { m_pszAppID = lpcszAppID; }

void CWinApp::OnHelp() {
    // The program has no help file.
}
