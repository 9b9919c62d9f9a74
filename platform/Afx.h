// SPDX-License-Identifier: GPL-3.0-or-later
// The MFC-style application framework of the layer, in one include.
// Each class is implemented in the file named after it (qt/CWnd.cpp,
// qt/CDialog.cpp, ...; win32/CWnd.cpp, win32/CDialog.cpp, ... on Windows);
// the Afx functions below in qt/Application.cpp, or win32/Application.cpp
// and win32/MessageBox.cpp.
#pragma once

#include "CCmdTarget.h"
#include "CDC.h"
#include "CDialog.h"
#include "CDialogEx.h"
#include "CEdit.h"
#include "CListCtrl.h"
#include "CFileDialog.h"
#include "CMenu.h"
#include "CProgressCtrl.h"
#include "CRect.h"
#include "CShellManager.h"
#include "CString.h"
#include "CWaitCursor.h"
#include "CWinApp.h"
#include "CWinThread.h"
#include "CWnd.h"
#include "CommCtrl.h"
#include "ShellApi.h"
#include "WinUser.h"

CWinApp* AfxGetApp();
// The application's name: the executable's file name without extension
// unless the application object gave one.
const char16_t* AfxGetAppName();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();

// A modal message box over the active dialog with the application's name
// as caption. Tests answer it through kovra::platform::SetMessageBoxHandler.
int AfxMessageBox(const char16_t* lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
