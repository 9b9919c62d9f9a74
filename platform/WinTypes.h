// SPDX-License-Identifier: GPL-3.0-or-later
// Basic Win32 types and constants the application code is written in.
//
// The text-type rule, one for the whole program:
// - On Windows the Win32 names (DWORD, WCHAR, HWND, UINT, WPARAM, BOOL,
//   CP_UTF8, the API's functions ...) are the system's own: this header
//   includes <windows.h> (lean, without min/max macros), and the layer's
//   headers declare only what the system lacks. So a file may include the
//   layer's headers and <windows.h> (directly or through gSOAP's
//   stdsoap2.h) in any order. WCHAR is wchar_t there.
// - On Linux the names are the layer's, declared below; WCHAR is char16_t.
// - The program's own UTF-16 text is char16_t on both (std::u16string,
//   u"..." literals). Where it meets a Win32 call that takes WCHAR, AsWcstr
//   and AsU16cstr convert the pointer: the same pointer on Linux, a cast
//   between two 16-bit UTF-16 types on Windows. Nothing else converts
//   between the two.
// - Operating-system services that are not Win32 names (files, sockets,
//   time, modules) are in platform/os/, one header each, never behind an
//   #ifdef in a caller.
// Types and constants only.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

static_assert(sizeof(WCHAR) == sizeof(char16_t), "WCHAR holds UTF-16 units");

#else

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBOOL = BOOL*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr UINT CP_UTF8 = 65001;

#endif

// The program's text as a Win32 call takes it, and back.
inline const WCHAR* AsWcstr(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }
inline WCHAR* AsWcstr(char16_t* text) { return reinterpret_cast<WCHAR*>(text); }
inline const char16_t* AsU16cstr(const WCHAR* text) {
    return reinterpret_cast<const char16_t*>(text);
}
inline char16_t* AsU16cstr(WCHAR* text) { return reinterpret_cast<char16_t*>(text); }
