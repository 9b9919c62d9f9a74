// SPDX-License-Identifier: GPL-3.0-or-later
// Win32 code-page conversions, for CP_UTF8 only: other code pages fail
// (return 0). Malformed input is not an error unless the strict flag is
// given: an unpaired surrogate becomes U+FFFD (3 bytes) and each maximal
// invalid byte run becomes one U+FFFD, so the output never needs more than
// 3 bytes per UTF-16 unit or 1 unit per byte.
//
// As on Windows: a length of -1 means the input is zero-terminated and the
// terminator is converted and counted; an output size of 0 asks for the
// size needed; a too-small output gives 0; a length of 0 gives 0.
// On Windows these are the system's own (WinTypes.h); on Linux the layer's,
// in CodePage.cpp (platform_base, no Qt) over the program's converter.
#pragma once

#include "WinTypes.h"

#if !defined(_WIN32)

constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// defaultChar and usedDefault must be null for CP_UTF8, as on Windows.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLen, LPSTR out,
                        int outSize, LPCSTR defaultChar, LPBOOL usedDefault);

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, int mbLen, LPWSTR out, int outSize);

#endif
