// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog of the tests' own, with one control of each kind the layer
// builds, and a class whose handlers note what reached them.
#pragma once

#include <string>
#include <vector>

#include "Afx.h"

inline constexpr UINT IDD_TEST = 900;
inline constexpr UINT IDD_MISSING = 901;
inline constexpr UINT IDS_TEST = 902;
inline constexpr UINT IDI_TINY = 903;
inline constexpr UINT IDI_BROKEN = 904;
inline constexpr int IDC_NAME = 10;   // single-line edit, labelled "名称(&N)"
inline constexpr int IDC_LOG = 11;    // read-only multi-line edit
inline constexpr int IDC_NOTES = 12;  // editable multi-line edit
inline constexpr int IDC_LINK = 13;   // SysLink with two anchors

class CTestDlg : public CDialogEx {
public:
    CTestDlg();
    ~CTestDlg() override;

    std::vector<std::u16string> events;

protected:
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnClickLink(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()
};
