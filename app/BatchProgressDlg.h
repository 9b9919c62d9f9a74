// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's progress dialog: "正在查询 7/20", the identifier being looked
// up, a progress bar and "取消". Modeless over the main dialog, which stays
// responsive behind it; "取消" (or Esc, or its close box) tells the main
// dialog, which ends the batch and this dialog with it.
#pragma once

#include <string>

#include "Afx.h"
#include "resource.h"

class CBatchProgressDlg : public CDialogEx {
public:
    CBatchProgressDlg();
    ~CBatchProgressDlg() override;

    enum { IDD = IDD_BATCH_DIALOG };

    // Creates and shows the dialog over pOwner, which gets
    // WM_APP_BATCH_CANCEL when the person cancels.
    BOOL Create(CWnd* pOwner, int nTotal);
    // Identifier nIndex (from 1) of the batch is being looked up; nDone
    // identifiers are through.
    void ShowStep(int nIndex, int nDone, const std::u16string& identifier);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()

    CWnd* m_pOwner = nullptr;
    int m_nTotal = 0;
    CWnd m_StatusText;
    CWnd m_IdentifierText;
    CProgressCtrl m_Progress;
};
