// SPDX-License-Identifier: GPL-3.0-or-later
// Common controls: the link control "SysLink" and its notifications.
// The controls are the layer's own; initialising them costs nothing.
// InitCommonControlsEx is in qt/Application.cpp, the controls in
// qt/Controls.cpp.
#pragma once

#include "WinUser.h"

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
constexpr DWORD ICC_STANDARD_CLASSES = 0x00004000;
constexpr DWORD ICC_LINK_CLASS = 0x00008000;

// Every control class of the layer exists from the start; returns TRUE
// for a well-formed structure.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

inline constexpr WCHAR WC_LINK[] = u"SysLink";
// A progress bar: range and position set with PBM_SETRANGE32 and PBM_SETPOS.
inline constexpr WCHAR PROGRESS_CLASS[] = u"msctls_progress32";

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

constexpr UINT NM_FIRST = 0U;
constexpr UINT NM_CLICK = NM_FIRST - 2U;
constexpr UINT NM_RETURN = NM_FIRST - 4U;

constexpr int L_MAX_URL_LENGTH = 2048 + 32 + 4;
constexpr int MAX_LINKID_TEXT = 48;

constexpr UINT LIF_ITEMINDEX = 0x1;
constexpr UINT LIF_STATE = 0x2;
constexpr UINT LIF_ITEMID = 0x4;
constexpr UINT LIF_URL = 0x8;

struct LITEM {
    UINT mask;
    int iLink;
    UINT state;
    UINT stateMask;
    WCHAR szID[MAX_LINKID_TEXT];
    WCHAR szUrl[L_MAX_URL_LENGTH];
};

// NM_CLICK and NM_RETURN of a link control carry this.
struct NMLINK {
    NMHDR hdr;
    LITEM item;
};
using PNMLINK = NMLINK*;
