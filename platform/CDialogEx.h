// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog base of the application's dialogs.
// Implemented in CDialog.cpp.
#pragma once

#include "CDialog.h"

class CDialogEx : public CDialog {
public:
    explicit CDialogEx(UINT nIDTemplate, CWnd* pParent = nullptr);
    ~CDialogEx() override;

protected:
    DECLARE_MESSAGE_MAP()
};
