// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndpointDlg.h"

#include <atomic>
#include <string>
#include <vector>

#include "Encoding.h"
#include "EndpointSetting.h"
#include "Engine.h"
#include "LookupRequest.h"
#include "LookupWorker.h"
#include "Settings.h"

CEndpointDlg::CEndpointDlg(CWnd* pParent) : CDialogEx(IDD, pParent) {}

CEndpointDlg::~CEndpointDlg() { AbandonTest(); }

BEGIN_MESSAGE_MAP(CEndpointDlg, CDialogEx)
ON_BN_CLICKED(IDC_ENDPOINT_TEST, &CEndpointDlg::OnTest)
ON_MESSAGE(WM_APP_ENDPOINT_TEST_DONE, &CEndpointDlg::OnTestDone)
END_MESSAGE_MAP()

void CEndpointDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ENDPOINT_EDIT, m_AddressEdit);
}

BOOL CEndpointDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // The address the lookups go to, whatever chose it: an --endpoint of
    // this run is not mistaken for config.ini's or the default.
    if (kovra::Engine* engine = kovra::LoadEngine()) {
        m_inUse = FromUtf8(engine->ServiceEndpoint());
        ShowSource();
    }
    m_AddressEdit.SetWindowText(m_inUse.c_str());
    // A refused address is named, so that it can be put right.
    const kovra::EndpointSetting setting = kovra::ReadEndpointSetting();
    if (!setting.refused.empty())
        ShowStatus(u"config.ini 中的地址 " + FromUtf8(setting.address) + u" 无效（" +
                   FromUtf8(setting.refused) + u"），已被忽略。");
    m_AddressEdit.SetFocus();
    m_AddressEdit.SetSel(0, -1);
    return FALSE;  // the focus is in the address field
}

std::u16string CEndpointDlg::ReadAddress() const {
    CString text;
    m_AddressEdit.GetWindowText(text);
    return text.str();
}

void CEndpointDlg::ShowSource() {
    UINT id = IDS_ENDPOINT_FROM_THIS_RUN;
    switch (kovra::LoadEngine()->ServiceEndpointSource()) {
        case kovra::EndpointSource::Option:
            id = IDS_ENDPOINT_FROM_OPTION;
            break;
        case kovra::EndpointSource::Settings:
            id = IDS_ENDPOINT_FROM_CONFIG;
            break;
        case kovra::EndpointSource::BuiltIn:
            id = IDS_ENDPOINT_FROM_BUILT_IN;
            break;
        case kovra::EndpointSource::ThisRun:
            break;
    }
    CString text;
    text.LoadString(id);
    SetDlgItemText(IDC_ENDPOINT_SOURCE, text);
}

void CEndpointDlg::ShowStatus(const std::u16string& text) {
    SetDlgItemText(IDC_ENDPOINT_STATUS, text.c_str());
}

void CEndpointDlg::AbandonTest() {
    if (m_pTest) m_pTest->Abandon();
    m_pTest.reset();
}

void CEndpointDlg::OnTest() {
    if (m_pTest) return;  // one test at a time
    const std::string address = ToUtf8(ReadAddress());
    if (const std::string why = kovra::checkServiceEndpoint(address); !why.empty()) {
        ShowStatus(u"地址无效：" + FromUtf8(why));
        return;
    }
    // A lookup as any other, within the same bounds, but at the address in
    // the field rather than the one in use.
    kovra::LookupRequest request = kovra::MakeLookupRequest(kEndpointTestIdentifier, u"");
    request.endpoint = address;
    std::vector<kovra::LookupRequest> requests;
    requests.push_back(std::move(request));
    static std::atomic<WPARAM> s_tests{0};
    m_pTest =
        CLookupWorker::Start(m_hWnd, WM_APP_ENDPOINT_TEST_DONE, ++s_tests, std::move(requests));
    if (!m_pTest) {
        ShowStatus(u"连接失败：无法开始连接。");
        return;
    }
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ENDPOINT_TEST), FALSE);
    ShowStatus(u"正在连接 " + FromUtf8(address) + u" …");
}

LRESULT CEndpointDlg::OnTestDone(WPARAM wParam, LPARAM) {
    if (!m_pTest || m_pTest->Id() != wParam || m_pTest->Ready() == 0) return 0;
    const std::shared_ptr<CLookupWorker> job = std::move(m_pTest);
    const kovra::LookupOutcome& outcome = job->Outcome(0);
    ShowStatus(outcome.ok() ? std::u16string(u"连接成功：服务已应答。")
                            : u"连接失败：" + FromUtf8(outcome.reason));
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_ENDPOINT_TEST), TRUE);
    return 0;
}

void CEndpointDlg::OnOK() {
    const std::u16string address = ReadAddress();
    // Unchanged: nothing to store, and the address in use stays where it
    // comes from (an --endpoint is not written into config.ini).
    if (address == m_inUse) {
        AbandonTest();
        CDialogEx::OnOK();
        return;
    }
    const std::string narrow = ToUtf8(address);
    // An empty field goes back to the built-in default.
    if (!narrow.empty()) {
        if (const std::string why = kovra::checkServiceEndpoint(narrow); !why.empty()) {
            const std::u16string text = u"服务地址无效：" + FromUtf8(why) +
                                        u"。\n请填入以 http:// 或 https:// 开头、带主机名的地址。";
            AfxMessageBox(text.c_str(), MB_ICONWARNING);
            m_AddressEdit.SetFocus();
            return;
        }
    }
    AbandonTest();
    const bool stored = StoreEndpoint(address);
    // The dialog is opened with the engine loaded (CKovraDlg::OnSysCommand).
    if (kovra::Engine* engine = kovra::LoadEngine()) engine->SetServiceEndpoint(narrow);
    if (!stored)
        AfxMessageBox(u"服务地址无法保存到 config.ini（文件或文件夹不可写），只在本次运行中使用。",
                      MB_ICONWARNING);
    CDialogEx::OnOK();
}

void CEndpointDlg::OnCancel() {
    AbandonTest();
    CDialogEx::OnCancel();
}
