// SPDX-License-Identifier: GPL-3.0-or-later
// The system's error of the last failed call, with the common ones as the
// std::errc that the POSIX build gives for the same failure, so that
// callers compare with one set of conditions.
#pragma once

#include <windows.h>

#include <cerrno>
#include <system_error>

namespace kovra::os {

inline std::error_code ErrorOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return {ENOENT, std::generic_category()};
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return {EACCES, std::generic_category()};
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return {ENOSPC, std::generic_category()};
        case ERROR_WRITE_PROTECT:
            return {EROFS, std::generic_category()};
        case ERROR_FILENAME_EXCED_RANGE:
            return {ENAMETOOLONG, std::generic_category()};
        default:
            return {static_cast<int>(error), std::system_category()};
    }
}

inline std::error_code LastError() { return ErrorOf(::GetLastError()); }

}  // namespace kovra::os
