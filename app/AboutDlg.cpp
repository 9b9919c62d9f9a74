// SPDX-License-Identifier: GPL-3.0-or-later
#include "AboutDlg.h"

CAboutDlg::CAboutDlg(CWnd* pParent) : CDialogEx(IDD, pParent) {}

CAboutDlg::~CAboutDlg() = default;

// The message map is empty, so the box only has CDialogEx's default handling.
BEGIN_MESSAGE_MAP(CAboutDlg, CDialogEx)
END_MESSAGE_MAP()
