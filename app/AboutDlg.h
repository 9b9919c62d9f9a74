// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: the icon, the name and version, the notice line.
#pragma once

#include "Afx.h"
#include "resource.h"

class CAboutDlg : public CDialogEx {
public:
    explicit CAboutDlg(CWnd* pParent = nullptr);
    ~CAboutDlg() override;

    enum { IDD = IDD_ABOUT_DIALOG };

protected:
    DECLARE_MESSAGE_MAP()
};
