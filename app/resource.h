// SPDX-License-Identifier: GPL-3.0-or-later
// Resource and command ids of the program.
#pragma once

#include "WinTypes.h"

inline constexpr UINT IDD_ABOUT_DIALOG = 100;
inline constexpr UINT IDS_ABOUT_MENU = 101;
inline constexpr UINT IDD_MAIN_DIALOG = 102;
inline constexpr UINT IDD_BATCH_DIALOG = 103;
inline constexpr UINT IDS_BATCH_MENU = 104;
inline constexpr UINT IDS_SAVE_MENU = 105;
inline constexpr UINT IDD_BATCH_SUMMARY_DIALOG = 106;
inline constexpr UINT IDD_HISTORY_DIALOG = 107;
inline constexpr UINT IDS_HISTORY_MENU = 108;
inline constexpr UINT IDD_ENDPOINT_DIALOG = 109;
inline constexpr UINT IDS_ENDPOINT_MENU = 110;
inline constexpr UINT IDI_MAIN_ICON = 128;

// The batch summary's first line, by where the identifiers come from ("%1":
// how many).
inline constexpr UINT IDS_SUMMARY_FROM_FILE = 140;
inline constexpr UINT IDS_SUMMARY_FROM_PASTE = 141;
inline constexpr UINT IDS_SUMMARY_FROM_PICTURE = 142;
// Where the service address in use comes from, in the service address
// dialog.
inline constexpr UINT IDS_ENDPOINT_FROM_OPTION = 143;
inline constexpr UINT IDS_ENDPOINT_FROM_CONFIG = 144;
inline constexpr UINT IDS_ENDPOINT_FROM_BUILT_IN = 145;
inline constexpr UINT IDS_ENDPOINT_FROM_THIS_RUN = 146;

inline constexpr int IDC_KEY_EDIT = 1000;
inline constexpr int IDC_SERIAL_EDIT = 1001;
inline constexpr int IDC_RESULT_EDIT = 1002;
inline constexpr int IDC_HOME_LINK = 1004;

// The batch's progress dialog.
inline constexpr int IDC_BATCH_STATUS = 1010;
inline constexpr int IDC_BATCH_IDENTIFIER = 1011;
inline constexpr int IDC_BATCH_PROGRESS = 1012;

// The summary before a paid batch.
inline constexpr int IDC_SUMMARY_TEXT = 1020;
inline constexpr int IDC_SUMMARY_KNOWN = 1021;
inline constexpr int IDC_SUMMARY_CHECK_DIGIT = 1022;
inline constexpr int IDC_SUMMARY_CREDITS = 1023;

// The history dialog.
inline constexpr int IDC_HISTORY_SEARCH = 1030;
inline constexpr int IDC_HISTORY_LIST = 1031;
inline constexpr int IDC_HISTORY_ANSWER = 1032;
inline constexpr int IDC_HISTORY_APPEND = 1033;

// The service address dialog.
inline constexpr int IDC_ENDPOINT_EDIT = 1040;
inline constexpr int IDC_ENDPOINT_STATUS = 1041;
inline constexpr int IDC_ENDPOINT_TEST = 1042;
inline constexpr int IDC_ENDPOINT_SOURCE = 1043;

// The About entry of the system menu; system commands below 0xF000 with
// the low four bits clear are the program's own.
inline constexpr UINT ID_SYS_ABOUT = 16;
static_assert((ID_SYS_ABOUT & 0xFFF0) == ID_SYS_ABOUT && ID_SYS_ABOUT < 0xF000);
// The batch lookup and the saving of the result box, beside it.
inline constexpr UINT ID_SYS_BATCH = 32;
inline constexpr UINT ID_SYS_SAVE = 48;
static_assert((ID_SYS_BATCH & 0xFFF0) == ID_SYS_BATCH && (ID_SYS_SAVE & 0xFFF0) == ID_SYS_SAVE);
// The history of answers.
inline constexpr UINT ID_SYS_HISTORY = 64;
static_assert((ID_SYS_HISTORY & 0xFFF0) == ID_SYS_HISTORY);
// The service address.
inline constexpr UINT ID_SYS_ENDPOINT = 80;
static_assert((ID_SYS_ENDPOINT & 0xFFF0) == ID_SYS_ENDPOINT);

// Messages of the main dialog's own (WM_APP range): a lookup's outcome is
// in (wParam: the lookup's number); the batch's progress dialog was
// cancelled.
inline constexpr UINT WM_APP_LOOKUP_DONE = WM_APP + 1;
inline constexpr UINT WM_APP_BATCH_CANCEL = WM_APP + 2;
// The service address dialog's test lookup is done (wParam: its number).
inline constexpr UINT WM_APP_ENDPOINT_TEST_DONE = WM_APP + 3;
