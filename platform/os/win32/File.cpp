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

namespace {

HANDLE HandleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// No access asked, so nothing is read, written or locked: the reparse point
// itself, never what it leads to; a folder too, to be judged.
HANDLE OpenName(const std::filesystem::path& path) {
    return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What Windows can say cheaply: a regular file (not a folder, a reparse
// point or a device), its links, which file it is. Its owner and
// permissions are the folder's ACL's business: never judged here.
std::error_code FactsFrom(HANDLE h, FileFacts& facts) {
    facts = FileFacts{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return LastError();
    facts.regular =
        ::GetFileType(h) == FILE_TYPE_DISK &&
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
    facts.ours = true;
    facts.links = info.nNumberOfLinks;
    facts.othersMayUse = false;
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return {};
}

}  // namespace

HeldFile::HeldFile(const std::filesystem::path& path) {
    const HANDLE h = OpenName(path);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = LastError();
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
}

HeldFile::~HeldFile() {
    if (m_handle != -1) ::CloseHandle(HandleOf(m_handle));
}

std::error_code HeldFile::Facts(FileFacts& facts) const {
    facts = FileFacts{};
    if (m_handle == -1) return m_error;
    return FactsFrom(HandleOf(m_handle), facts);
}

std::error_code FactsOf(const std::filesystem::path& path, FileFacts& facts) {
    facts = FileFacts{};
    const HANDLE h = OpenName(path);
    if (h == INVALID_HANDLE_VALUE) return LastError();
    const std::error_code error = FactsFrom(h, facts);
    ::CloseHandle(h);
    return error;
}

std::error_code CreateOwnerOnlyFile(const std::filesystem::path& path) {
    // CREATE_NEW fails on anything in the place, a link (even a dangling
    // one) included; the file takes its folder's permissions (the user's
    // own folder keeps it to the user).
    const HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return {EEXIST, std::generic_category()};
        return ErrorOf(error);
    }
    ::CloseHandle(h);
    return {};
}

// The permissions of a Windows file are its ACL's, inherited from its
// folder: there are no mode bits of group and others to take away.
void NarrowToOwner(const std::filesystem::path&, const FileFacts&) {}

}  // namespace kovra::os
