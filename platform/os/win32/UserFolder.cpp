// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserFolder.h"

#include <windows.h>
#include <shlobj.h>

#include "Errors.h"

namespace kovra::os {
namespace {

std::string Utf8Of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                              n, nullptr, nullptr);
    return text;
}

}  // namespace

UserFolderEntry EnterUserFolder() {
    UserFolderEntry entry;
    // The roaming application data of the user who runs the program, made
    // by the system when the profile lacks it.
    wchar_t appData[MAX_PATH] = {};
    const HRESULT found = ::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                             SHGFP_TYPE_CURRENT, appData);
    if (FAILED(found)) {
        entry.why = "the user's application data folder is unknown";
        return entry;
    }
    const std::wstring folder = std::wstring(appData) + L"\\Kovra";
    entry.folder = Utf8Of(folder);
    // Beneath the user's profile, whose access list already keeps others out.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        entry.why = LastError().message();
        return entry;
    }
    if (!::SetCurrentDirectoryW(folder.c_str())) {
        entry.why = LastError().message();
        return entry;
    }
    entry.entered = true;
    return entry;
}

}  // namespace kovra::os
