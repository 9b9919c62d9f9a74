// SPDX-License-Identifier: GPL-3.0-or-later
// The service address dialog: the address kept in config.ini (the built-in
// default when none is), "测试连接", which makes one free lookup of a sample
// identifier there and says whether the service answered, and 确定/取消.
// Only 确定 stores the address, and the lookups that follow go there.
#pragma once

#include <memory>
#include <string>

#include "Afx.h"
#include "resource.h"

class CLookupWorker;

// Known to the local service; looked up without a key, so nothing is spent.
inline constexpr WCHAR kEndpointTestIdentifier[] = u"353325060000001";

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
    void ShowStatus(const std::u16string& text);
    void AbandonTest();

    CEdit m_AddressEdit;
    std::shared_ptr<CLookupWorker> m_pTest;
};
