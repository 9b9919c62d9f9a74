// SPDX-License-Identifier: GPL-3.0-or-later
#include "CancelSignal.h"

#include <windows.h>

#include <cwchar>

namespace kovra::os {

namespace {

// The console calls the handler on a thread of its own: the lock keeps it
// waiting while the file is made and its name noted (Hold to Arm), so that
// it never finds a file made and not yet named.
SRWLOCK g_lock = SRWLOCK_INIT;
wchar_t g_file[32768];
bool g_fileSet = false;

BOOL WINAPI RemoveFileOnCancel(DWORD) {
    ::AcquireSRWLockExclusive(&g_lock);
    if (g_fileSet) ::DeleteFileW(g_file);
    g_fileSet = false;
    ::ReleaseSRWLockExclusive(&g_lock);
    // Not handled: the next handler, the system's, ends the process.
    return FALSE;
}

}  // namespace

RemoveOnCancel::~RemoveOnCancel() { Disarm(); }

void RemoveOnCancel::Hold() {
    if (m_held) return;
    if (!m_armed) m_armed = ::SetConsoleCtrlHandler(RemoveFileOnCancel, TRUE) != 0;
    ::AcquireSRWLockExclusive(&g_lock);
    m_held = true;
}

void RemoveOnCancel::Arm(const std::filesystem::path& file) {
    const std::wstring& name = file.native();
    if (!m_held) ::AcquireSRWLockExclusive(&g_lock);
    if (!name.empty() && name.size() < std::size(g_file)) {
        std::wmemcpy(g_file, name.c_str(), name.size() + 1);
        g_fileSet = true;
        if (!m_armed) m_armed = ::SetConsoleCtrlHandler(RemoveFileOnCancel, TRUE) != 0;
    }
    ::ReleaseSRWLockExclusive(&g_lock);
    m_held = false;
}

void RemoveOnCancel::Disarm() {
    if (!m_held) ::AcquireSRWLockExclusive(&g_lock);
    g_fileSet = false;
    ::ReleaseSRWLockExclusive(&g_lock);
    m_held = false;
    if (m_armed) ::SetConsoleCtrlHandler(RemoveFileOnCancel, FALSE);
    m_armed = false;
}

}  // namespace kovra::os
