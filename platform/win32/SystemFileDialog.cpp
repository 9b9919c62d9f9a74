// SPDX-License-Identifier: GPL-3.0-or-later
// The system's open and save dialogs (comdlg32) for CFileDialog.
#include "SystemFileDialog.h"

#include <string>

#include "CFileDialog.h"
#include "Window.h"

namespace kovra::platform {
namespace {

// MFC's "description|patterns|...||" in the system's form: each part
// ends with a NUL, the list with a second one.
std::wstring SystemFilter(const std::u16string& filter) {
    std::wstring out;
    for (const char16_t c : filter) out.push_back(c == u'|' ? L'\0' : static_cast<wchar_t>(c));
    out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

}  // namespace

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

HWND DefaultFileDialogOwner() { return win32::ActiveModal(); }

}  // namespace kovra::platform
