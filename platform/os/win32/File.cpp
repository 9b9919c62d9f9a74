// SPDX-License-Identifier: GPL-3.0-or-later
#include "File.h"

#include <windows.h>

#include "Errors.h"

namespace kovra::os {

ReadResult ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                         std::string& bytes) {
    bytes.clear();
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? ReadResult::Missing
                   : ReadResult::Unreadable;
    }
    // A pipe, a console or a device is never waited for.
    LARGE_INTEGER size{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > maxSize) {
        ::CloseHandle(h);
        return ReadResult::Unreadable;
    }
    char chunk[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr) || bytes.size() + n > maxSize) {
            ::CloseHandle(h);
            bytes.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        bytes.append(chunk, n);
    }
    ::CloseHandle(h);
    return ReadResult::Ok;
}

std::error_code MakeOwnerOnlyFile(const std::filesystem::path& path) {
    // The reparse point itself is opened, never what it leads to, and then
    // refused; the file takes its folder's permissions (the user's own
    // folder keeps it to the user).
    const HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    if (!read) return LastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return {ELOOP, std::generic_category()};
    return {};
}

}  // namespace kovra::os
