// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's "open" verb: URLs go to the desktop's default browser.
// On Windows the system's own (shell32); tests redirect the program's
// opening through kovra::platform::SetUrlOpener all the same, so the
// program opens URLs through kovra::platform::OpenUrl (Seams.h). On Linux
// implemented in qt/Application.cpp (ShellExecuteW) and qt/DroppedFiles.cpp
// (the dropped files).
#pragma once

#include "WinUser.h"

#if defined(_WIN32)

#include <shellapi.h>

// The "open" verb for the program's own text (char16_t); the system's
// ShellExecuteW takes wchar_t. Tests redirect it through
// kovra::platform::SetUrlOpener as on Linux; otherwise it is the system's.
HINSTANCE ShellExecuteW(HWND owner, const char16_t* operation, const char16_t* file,
                        const char16_t* parameters, const char16_t* directory, int showCmd);

#else

// Opens file (a URL such as "http://...", or a local path) with the verb
// "open" (or a null verb). Returns a value greater than 32 when the open
// was handed to the desktop, SE_ERR_NOASSOC when nothing could take it.
// Tests redirect the opening through kovra::platform::SetUrlOpener.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int showCmd);

constexpr int SE_ERR_NOASSOC = 31;

// Files dropped on a window that accepts them (DragAcceptFiles): the
// window gets WM_DROPFILES with an HDROP in wParam. With iFile 0xFFFFFFFF,
// DragQueryFileW returns the number of files; else it copies file iFile's
// path (at most cch - 1 units and a terminator; a null buffer asks for the
// length). DragFinish releases the HDROP.
UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch);
void DragFinish(HDROP hDrop);
void DragAcceptFiles(HWND hWnd, BOOL fAccept);

#endif
