// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDialog: the system's open and save dialogs (SystemFileDialog.h),
// unless a test answers them (SetFileDialogHandler).
#include "CFileDialog.h"

#include <string>
#include <utility>

#include "Seams.h"
#include "SystemFileDialog.h"

namespace kovra::platform {
namespace {

// The handler starts empty; while it is empty, DoModal shows the system's dialog.
FileDialogHandler& FileHandler() {
    static FileDialogHandler handler;
    return handler;
}

}  // namespace

// Returns the previous handler so a test can put it back; setting an empty handler brings the
// system dialog back.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
    return std::exchange(FileHandler(), std::move(handler));
}

}  // namespace kovra::platform

using namespace kovra::platform;

CFileDialog::CFileDialog(BOOL bOpenFileDialog, const char16_t* lpszDefExt,
                         const char16_t* lpszFileName, DWORD dwFlags, const char16_t* lpszFilter,
                         CWnd* pParentWnd)
    : m_bOpen(bOpenFileDialog),
      m_defExt(lpszDefExt),
      m_fileName(lpszFileName),
      m_flags(dwFlags),
      m_filter(lpszFilter),
      m_pParentWnd(pParentWnd) {}

INT_PTR CFileDialog::DoModal() {
    // With no parent window, the owner comes from DefaultFileDialogOwner.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : DefaultFileDialogOwner();
    const FileDialogCall call{owner,          m_bOpen != FALSE, m_fileName.str(),
                              m_defExt.str(), m_filter.str(),   m_flags};
    std::u16string path;
    if (FileHandler()) {
        // A copy: the handler may replace itself.
        FileDialogHandler handler = FileHandler();
        path = handler(call);
    } else {
        path = ShowSystemFileDialog(call);
    }
    // An empty path, from the person or from a handler, counts as a cancel and leaves the last
    // chosen path as it was.
    if (path.empty()) return IDCANCEL;
    m_pathName = CString(std::move(path));
    return IDOK;
}
