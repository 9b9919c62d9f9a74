// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's file chooser in MFC's terms: DoModal shows it over the
// parent window and returns IDOK with GetPathName set, or IDCANCEL.
//
// The filter is MFC's: pairs of description and patterns, each followed by
// '|', the list ending with "||", e.g.
//   u"文本文件 (*.txt;*.csv)|*.txt;*.csv|所有文件 (*.*)|*.*||"
// Tests answer it through kovra::platform::SetFileDialogHandler.
// Implemented in CFileDialog.cpp; the system's dialog (SystemFileDialog.h)
// in qt/Application.cpp and win32/SystemFileDialog.cpp.
#pragma once

#include "CString.h"
#include "CWnd.h"

#if defined(_WIN32)
// The system's OFN_* flags (the lean <windows.h> leaves them out).
#include <commdlg.h>
#else
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
#endif

class CFileDialog {
public:
    // bOpenFileDialog: TRUE chooses an existing file to open, FALSE a file
    // to save to (lpszDefExt is then added to a name typed without one).
    explicit CFileDialog(BOOL bOpenFileDialog, const char16_t* lpszDefExt = nullptr,
                         const char16_t* lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         const char16_t* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    virtual INT_PTR DoModal();
    // The chosen file's full path.
    CString GetPathName() const { return m_pathName; }

private:
    BOOL m_bOpen;
    CString m_defExt;
    CString m_fileName;
    DWORD m_flags;
    CString m_filter;
    CWnd* m_pParentWnd;
    CString m_pathName;
};
