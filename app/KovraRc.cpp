// SPDX-License-Identifier: GPL-3.0-or-later
// The program's resources: dialog templates, string table, icon and
// version block (language Chinese (PRC), 0x0804).
#include "KovraVersion.h"
#include "MainIcon.h"
#include "Resources.h"
#include "resource.h"

namespace {

constexpr DWORD kControl = WS_CHILD | WS_VISIBLE;

// Main dialog: the result box on the left; identifier field with its label
// top right, the two buttons below it, the key field with its label below
// them; the link at the bottom right. Template order is tab order.
constexpr DialogItem kMainItems[] = {
    {u"Button", IDOK, u"查询", kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 283, 38, 50, 14},
    {u"Button", IDCANCEL, u"关闭", kControl | WS_TABSTOP, 351, 38, 50, 14},
    {u"Static", -1, u"IMEI/序列号", kControl | WS_GROUP | SS_LEFT, 264, 17, 38, 8},
    {u"Static", -1, u"收费查询Key", kControl | WS_GROUP | SS_LEFT, 264, 65, 40, 8},
    {u"Edit", IDC_KEY_EDIT, u"", kControl | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 308, 63, 105,
     14},
    {u"Edit", IDC_SERIAL_EDIT, u"", kControl | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 308, 14,
     105, 14},
    {u"Edit", IDC_RESULT_EDIT, u"",
     kControl | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
     7, 7, 252, 219, 0, 0, u"查询结果"},
    {u"SysLink", IDC_HOME_LINK, u"<a>Belmaro</a>", kControl | WS_TABSTOP, 341, 208, 36, 11},
};
static_assert(kMainItems[0].style == 0x50010001 && kMainItems[1].style == 0x50010000);
static_assert(kMainItems[2].style == 0x50020000 && kMainItems[4].style == 0x50810080);
static_assert(kMainItems[6].style == 0x50A10884 && kMainItems[7].style == 0x50010000);

constexpr DialogItem kAboutItems[] = {
    {u"Static", -1, nullptr, kControl | SS_ICON, 14, 14, 21, 20, IDI_MAIN_ICON},
    {u"Static", -1, u"Kovra，1.0 版", kControl | WS_GROUP | SS_NOPREFIX | SS_LEFT, 42, 14, 114, 8},
    {u"Static", -1, u"Copyright (C) 2026 Belmaro", kControl | WS_GROUP | SS_LEFT, 42, 26, 114, 8},
    {u"Button", IDOK, u"确定", kControl | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 113, 41, 50,
     14},
};
static_assert(kAboutItems[0].style == 0x50000003 && kAboutItems[1].style == 0x50020080);
static_assert(kAboutItems[3].style == 0x50030001);

// The batch's progress: where it stands, the identifier being looked up,
// the bar, and "取消". Modeless, over the main dialog.
constexpr DialogItem kBatchItems[] = {
    {u"Static", IDC_BATCH_STATUS, u"正在查询", kControl | SS_NOPREFIX | SS_LEFT, 7, 7, 206, 8},
    {u"Static", IDC_BATCH_IDENTIFIER, u"", kControl | SS_NOPREFIX | SS_LEFT, 7, 19, 206, 8},
    {u"msctls_progress32", IDC_BATCH_PROGRESS, nullptr, kControl | WS_BORDER, 7, 31, 206, 10},
    {u"Button", IDCANCEL, u"取消", kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 163, 49, 50, 14},
};

constexpr DialogTemplate kDialogs[] = {
    {IDD_MAIN_DIALOG, WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_SHELLFONT,
     WS_EX_APPWINDOW, 0, 0, 425, 233, u"Kovra 苹果产品查询 By Belmaro", 9, 0, 0, 1, u"MS Shell Dlg",
     kMainItems},
    {IDD_ABOUT_DIALOG, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0, 0, 0,
     170, 62, u"关于 Kovra", 9, 0, 0, 1, u"MS Shell Dlg", kAboutItems},
    {IDD_BATCH_DIALOG,
     WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0, 0, 0, 220,
     70, u"批量查询", 9, 0, 0, 1, u"MS Shell Dlg", kBatchItems},
};
static_assert(kDialogs[0].style == 0x90C80048 && kDialogs[1].style == 0x80C800C8);

const StringResource kStrings[] = {
    {IDS_ABOUT_MENU, u"关于 Kovra(&A)..."},
    {IDS_BATCH_MENU, u"批量查询(&B)..."},
    {IDS_SAVE_MENU, u"保存结果(&S)..."},
};

const IconResource kIcons[] = {
    {IDI_MAIN_ICON, std::span<const BYTE>(kMainIconData, kMainIconSize)},
};

const VersionString kVersionStrings[] = {
    {u"CompanyName", u"TODO: <公司名>"},
    {u"FileDescription", u"Kovra"},
    {u"FileVersion", u"" KOVRA_VERSION},
    {u"InternalName", u"Kovra.exe"},
    {u"LegalCopyright", u"TODO: (C) <公司名>。保留所有权利。"},
    {u"OriginalFilename", u"Kovra.exe"},
    {u"ProductName", u"TODO: <产品名>"},
    {u"ProductVersion", u"" KOVRA_VERSION},
};

#define KOVRA_VERSION_PARTS \
    { KOVRA_VERSION_MAJOR, KOVRA_VERSION_MINOR, KOVRA_VERSION_PATCH, KOVRA_VERSION_TWEAK }
const VersionResource kVersion = {
    KOVRA_VERSION_PARTS, KOVRA_VERSION_PARTS, 0, 0x40004, 1 /* application */, 0x0804, 0x04B0,
    kVersionStrings,
};

const ResourceScript kScript = {kDialogs, kStrings, kIcons, &kVersion};

const ResourceRegistration kRegistration(kScript);

}  // namespace
