// SPDX-License-Identifier: GPL-3.0-or-later
// The program's resources: dialog templates, string table, icon and
// version block (language Chinese (PRC), 0x0804).
#include "KovraVersion.h"
#include "CommCtrl.h"
#include "MainIcon.h"
#include "Resources.h"
#include "VersionStrings.h"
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

// Before a paid batch: what the file holds and what it will cost; the two
// check boxes send what is not sent by default. "取消" is the default
// button: Enter spends nothing.
constexpr DialogItem kSummaryItems[] = {
    {u"Static", IDC_SUMMARY_TEXT, u"", kControl | SS_NOPREFIX | SS_LEFT, 7, 7, 246, 58},
    {u"Button", IDC_SUMMARY_KNOWN, u"也查询已用收费查询Key查询过的编号(&K)",
     kControl | WS_TABSTOP | BS_AUTOCHECKBOX, 7, 70, 246, 10},
    {u"Button", IDC_SUMMARY_CHECK_DIGIT, u"也查询校验位不正确的 IMEI(&C)",
     kControl | WS_TABSTOP | BS_AUTOCHECKBOX, 7, 84, 246, 10},
    {u"Static", IDC_SUMMARY_CREDITS, u"", kControl | SS_NOPREFIX | SS_LEFT, 7, 100, 246, 8},
    {u"Button", IDOK, u"查询", kControl | WS_TABSTOP, 147, 116, 50, 14},
    {u"Button", IDCANCEL, u"取消", kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 203, 116, 50, 14},
};

// The history: a search field, the list of answers (newest first), the
// chosen answer in full, and a button that appends it to the result box.
constexpr DialogItem kHistoryItems[] = {
    {u"Static", -1, u"编号", kControl | SS_LEFT, 7, 9, 30, 8},
    {u"Edit", IDC_HISTORY_SEARCH, u"", kControl | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 40, 7,
     150, 14},
    {u"SysListView32", IDC_HISTORY_LIST, nullptr,
     kControl | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 7, 26, 356,
     110, 0, 0, u"查询历史"},
    {u"Edit", IDC_HISTORY_ANSWER, u"",
     kControl | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL | ES_READONLY,
     7, 141, 356, 88, 0, 0, u"查询结果"},
    {u"Button", IDC_HISTORY_APPEND, u"添加到查询结果(&A)", kControl | WS_TABSTOP, 219, 235, 80, 14},
    {u"Button", IDCANCEL, u"关闭", kControl | WS_TABSTOP, 313, 235, 50, 14},
};

// The service address: the field, where the address in use comes from,
// what the test lookup found, "测试连接" and the two buttons that end the
// dialog.
constexpr DialogItem kEndpointItems[] = {
    {u"Static", -1, u"服务地址", kControl | SS_LEFT, 7, 9, 40, 8},
    {u"Edit", IDC_ENDPOINT_EDIT, u"", kControl | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 50, 7,
     243, 14},
    {u"Static", IDC_ENDPOINT_SOURCE, u"", kControl | SS_NOPREFIX | SS_LEFT, 7, 25, 286, 8},
    {u"Static", IDC_ENDPOINT_STATUS, u"", kControl | SS_NOPREFIX | SS_LEFT, 7, 37, 286, 26},
    {u"Button", IDC_ENDPOINT_TEST, u"测试连接", kControl | WS_TABSTOP, 7, 69, 60, 14},
    {u"Button", IDOK, u"确定", kControl | WS_TABSTOP | BS_DEFPUSHBUTTON, 187, 69, 50, 14},
    {u"Button", IDCANCEL, u"取消", kControl | WS_TABSTOP, 243, 69, 50, 14},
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
    {IDD_BATCH_SUMMARY_DIALOG, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0,
     0, 0, 260, 137, u"批量查询", 9, 0, 0, 1, u"MS Shell Dlg", kSummaryItems},
    {IDD_HISTORY_DIALOG, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0, 0, 0,
     370, 256, u"查询历史", 9, 0, 0, 1, u"MS Shell Dlg", kHistoryItems},
    {IDD_ENDPOINT_DIALOG, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT, 0, 0,
     0, 300, 90, u"服务地址", 9, 0, 0, 1, u"MS Shell Dlg", kEndpointItems},
};
static_assert(kDialogs[0].style == 0x90C80048 && kDialogs[1].style == 0x80C800C8);

// clang-format off
const StringResource kStrings[] = {
    {IDS_ABOUT_MENU, u"关于 Kovra(&A)..."},
    {IDS_BATCH_MENU, u"批量查询(&B)..."},
    {IDS_SAVE_MENU, u"保存结果(&S)..."},
    {IDS_HISTORY_MENU, u"查询历史(&H)..."},
    {IDS_ENDPOINT_MENU, u"服务地址(&E)..."},
    {IDS_SUMMARY_FROM_FILE, u"文件中共有 %1 个编号"},
    {IDS_SUMMARY_FROM_PASTE, u"粘贴的内容中共有 %1 个编号"},
    {IDS_SUMMARY_FROM_PICTURE, u"图片中共有 %1 个编号"},
    {IDS_ENDPOINT_FROM_OPTION, u"当前地址来自：命令行选项 --endpoint（只用于本次运行）"},
    {IDS_ENDPOINT_FROM_CONFIG, u"当前地址来自：config.ini"},
    {IDS_ENDPOINT_FROM_BUILT_IN, u"当前地址来自：内置默认"},
    {IDS_ENDPOINT_FROM_THIS_RUN, u"当前地址来自：本次运行中的设置（未保存到 config.ini）"},
};
// clang-format on

const IconResource kIcons[] = {
    {IDI_MAIN_ICON, std::span<const BYTE>(kMainIconData, kMainIconSize)},
};

// The texts from app/CMakeLists.txt, which also writes them into
// kovra.exe's own version resource.
// clang-format off
const VersionString kVersionStrings[] = {
    {u"CompanyName", KOVRA_COMPANY_NAME},
    {u"FileDescription", KOVRA_FILE_DESCRIPTION},
    {u"FileVersion", u"" KOVRA_VERSION},
    {u"InternalName", KOVRA_INTERNAL_NAME},
    {u"LegalCopyright", KOVRA_LEGAL_COPYRIGHT},
    {u"OriginalFilename", KOVRA_ORIGINAL_FILENAME},
    {u"ProductName", KOVRA_PRODUCT_NAME},
    {u"ProductVersion", u"" KOVRA_VERSION},
};
// clang-format on

#define KOVRA_VERSION_PARTS \
    { KOVRA_VERSION_MAJOR, KOVRA_VERSION_MINOR, KOVRA_VERSION_PATCH, KOVRA_VERSION_TWEAK }
const VersionResource kVersion = {
    KOVRA_VERSION_PARTS, KOVRA_VERSION_PARTS, 0, 0x40004, 1 /* application */, 0x0804, 0x04B0,
    kVersionStrings,
};

const ResourceScript kScript = {kDialogs, kStrings, kIcons, &kVersion};

const ResourceRegistration kRegistration(kScript);

}  // namespace
