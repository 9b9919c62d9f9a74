// SPDX-License-Identifier: GPL-3.0-or-later
// The history dialog: a search field (an identifier or part of one), the
// answers kept (time, identifier, 收费/免费, the answer's first line),
// newest first; the chosen answer in full, and a button that appends it to
// the main dialog's result box under a line saying where it comes from.
#pragma once

#include <cstddef>
#include <vector>

#include "Afx.h"
#include "History.h"
#include "resource.h"

class CKovraDlg;

// Rows shown at most: the newest of what matches.
inline constexpr std::size_t kHistoryRowsShown = 500;

class CHistoryDlg : public CDialogEx {
public:
    CHistoryDlg(CKovraDlg& main, CWnd* pParent = nullptr);
    ~CHistoryDlg() override;

    enum { IDD = IDD_HISTORY_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSearchChange();
    afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnAppend();

    DECLARE_MESSAGE_MAP()

private:
    void Fill();
    int Selected() const;

    CKovraDlg& m_main;
    CEdit m_SearchEdit;
    CListCtrl m_List;
    CEdit m_AnswerEdit;
    std::vector<kovra::HistoryEntry> m_entries;
};
