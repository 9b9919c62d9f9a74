// SPDX-License-Identifier: GPL-3.0-or-later
// CFileDialog: the system's open and save dialogs, unless a test answers
// them (SetFileDialogHandler).
#include "CFileDialog.h"

#include <string>
#include <utility>

#include "Afx.h"
#include "Seams.h"
#include "Window.h"

namespace kovra::platform {
namespace {

FileDialogHandler& FileHandler() {
    static FileDialogHandler handler;
    return handler;
}

// MFC's "description|patterns|...||" in the system's form: each part
// ends with a NUL, the list with a second one.
std::wstring SystemFilter(const std::u16string& filter) {
    std::wstring out;
    for (const char16_t c : filter) out.push_back(c == u'|' ? L'\0' : static_cast<wchar_t>(c));
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

std::u16string ShowSystemFileDialog(const FileDialogCall& call) {
    // Room for a long path; the proposed name is the starting text.
    std::wstring file(32768, L'\0');
    file.replace(0, std::min(call.fileName.size(), file.size() - 1), AsWcstr(call.fileName.c_str()),
                 std::min(call.fileName.size(), file.size() - 1));
    const std::wstring filter = SystemFilter(call.filter);
    const std::wstring extension(call.defaultExtension.begin(), call.defaultExtension.end());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = call.owner;
    ofn.lpstrFilter = call.filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = call.flags | OFN_EXPLORER | OFN_NOCHANGEDIR;
    const BOOL chosen = call.open ? ::GetOpenFileNameW(&ofn) : ::GetSaveFileNameW(&ofn);
    if (!chosen) return {};
    file.resize(std::wcslen(file.c_str()));
    return std::u16string(AsU16cstr(file.c_str()), file.size());
}

}  // namespace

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
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : win32::ActiveModal();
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
    if (path.empty()) return IDCANCEL;
    m_pathName = CString(std::move(path));
    return IDOK;
}
