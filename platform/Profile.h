// SPDX-License-Identifier: GPL-3.0-or-later
// Win32 private-profile (INI file) access. On Windows these are the
// system's own (WinTypes.h); on Linux the layer's, in Profile.cpp
// (platform_base, no Qt), made of the INI file rules of IniFile.h: paths,
// matching, encodings and what is kept are described there. The program's
// own settings go through IniFile.h directly, with rules of their own.
#pragma once

#include "WinTypes.h"

#if !defined(_WIN32)

// Copies the value (blanks around it trimmed; one pair of matching quotes
// around it removed, as Windows does) or, when the file, the section or the
// key is missing or the file cannot be read, the default. At most size - 1
// units are copied, then a terminator; a surrogate pair is never split.
// Returns the number of units copied, without the terminator. Listing
// names (a null section or key) is not supported: it gives "".
DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR deflt, LPWSTR returned,
                               DWORD size, LPCWSTR fileName);

// Sets the key's value, adding the section (at the end, after a blank line)
// or the key (after the section's last entry) when missing. A value that
// reading would trim or unquote is written in double quotes, so it reads
// back unchanged. A null string removes the key; a null key removes the
// section.
//
// The file is replaced atomically (a temporary file in the same folder,
// flushed, then renamed over it), so a failure leaves the old file whole
// and returns FALSE. As a Windows user's profile file is the user's alone,
// it is created with mode 0600 (an existing stricter mode is kept). A
// symbolic link is followed and its target replaced. Refused: a dangling
// link, anything but a regular file, a file that cannot be read or lacks
// owner write permission (read-only, as on Windows), and names or values
// holding line breaks.
BOOL WritePrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string, LPCWSTR fileName);

#endif
