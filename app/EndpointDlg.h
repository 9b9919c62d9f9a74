// SPDX-License-Identifier: GPL-3.0-or-later
// The service address dialog: the address the lookups use and where it
// comes from (--endpoint, config.ini or the built-in default), "测试连接",
// which makes one free lookup of a sample identifier at the address in the
// field and says whether the service answered, and 确定/取消. Only 确定 on
// a changed address stores it, and the lookups that follow go there.
#pragma once

#include <memory>
#include <string>

#include "Afx.h"
#include "resource.h"

class CLookupWorker;

// Known to the local service; looked up without a key, so nothing is spent.
inline constexpr char16_t kEndpointTestIdentifier[] = u"353325060000001";

class CEndpointDlg : public CDialogEx {
public:
    explicit CEndpointDlg(CWnd* pParent = nullptr);
    ~CEndpointDlg() override;

    enum { IDD = IDD_ENDPOINT_DIALOG };

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Stores the address and aims the lookups at it; an address refused by
    // the check is told, and nothing is stored.
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnTest();
    afx_msg LRESULT OnTestDone(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    std::u16string ReadAddress() const;
    void ShowSource();
    void ShowStatus(const std::u16string& text);
    void AbandonTest();

    CEdit m_AddressEdit;
    // The address in use, as the field showed it at the start.
    std::u16string m_inUse;
    std::shared_ptr<CLookupWorker> m_pTest;
};
