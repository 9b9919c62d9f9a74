// SPDX-License-Identifier: GPL-3.0-or-later
// The application object. Exactly one is constructed during static
// initialisation; the layer's entry point (main) creates the toolkit's
// application, names the application after the executable and calls
// InitInstance. When InitInstance returns FALSE, ExitInstance runs and the
// process ends; otherwise Run's loop runs until the last window closes.
// Implemented in qt/CWinApp.cpp; the entry point that runs it is in
// qt/Application.cpp. On Windows win32/CWinApp.cpp, run by wWinMain
// (win32/WinMain.cpp, win32/Application.cpp).
#pragma once

#include "CCmdTarget.h"
#include "CWnd.h"

// Restart-manager flags of MFC (kept as data; see CWinApp::InitInstance).
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

// The standard Help command.
constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CCmdTarget {
public:
    // With no name the application takes its executable's file name
    // without extension.
    explicit CWinApp(const char16_t* lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    HICON LoadIcon(UINT nIDResource) const;
    void SetRegistryKey(const char16_t* lpszRegistryKey);
    // The application's id, by which the desktop knows its windows (the
    // desktop entry's name on Linux, the AppUserModelID on Windows).
    void SetAppID(const char16_t* lpcszAppID);

    afx_msg void OnHelp();

    const char16_t* m_pszAppName = nullptr;
    const char16_t* m_pszRegistryKey = nullptr;
    const char16_t* m_pszAppID = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

protected:
    DECLARE_MESSAGE_MAP()
};
