// SPDX-License-Identifier: GPL-3.0-or-later
#include "KovraDlg.h"

#include "AboutDlg.h"
#include "Checksum.h"
#include "EndpointDlg.h"
#include "EndpointSetting.h"
#include "Engine.h"
#include "History.h"
#include "HistoryText.h"
#include "HistoryDlg.h"
#include "LookupWorker.h"
#include "Encoding.h"
#include "Settings.h"

CKovraDlg::CKovraDlg(CWnd* pParent)
    : CDialogEx(IDD, pParent),
      m_hIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_MAIN_ICON))) {}

CKovraDlg::~CKovraDlg() { AbandonWork(); }

void CKovraDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_RESULT_EDIT, m_ResultEdit);
    DDX_Control(pDX, IDC_KEY_EDIT, m_KeyEdit);
    DDX_Control(pDX, IDC_SERIAL_EDIT, m_SerialEdit);
}

BEGIN_MESSAGE_MAP(CKovraDlg, CDialogEx)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_NOTIFY(NM_CLICK, IDC_HOME_LINK, &CKovraDlg::OnClickHomeLink)
// Enter on the link's focused anchor: the system's link control tells it
// apart from a click.
ON_NOTIFY(NM_RETURN, IDC_HOME_LINK, &CKovraDlg::OnClickHomeLink)
ON_BN_CLICKED(IDOK, &CKovraDlg::OnQuery)
ON_MESSAGE(WM_APP_LOOKUP_DONE, &CKovraDlg::OnLookupDone)
ON_MESSAGE(WM_APP_BATCH_CANCEL, &CKovraDlg::OnBatchCancel)
ON_WM_TIMER()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

BOOL CKovraDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();

    // The About entry goes after the system menu's own entries, the batch
    // lookup and the saving of the results just before it.
    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString strBatchMenu;
        CString strSaveMenu;
        strBatchMenu.LoadString(IDS_BATCH_MENU);
        strSaveMenu.LoadString(IDS_SAVE_MENU);
        if (!strBatchMenu.IsEmpty() && !strSaveMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, ID_SYS_BATCH, strBatchMenu);
            pSysMenu->AppendMenu(MF_STRING, ID_SYS_SAVE, strSaveMenu);
        }
        CString strHistoryMenu;
        strHistoryMenu.LoadString(IDS_HISTORY_MENU);
        if (!strHistoryMenu.IsEmpty())
            pSysMenu->AppendMenu(MF_STRING, ID_SYS_HISTORY, strHistoryMenu);
        CString strEndpointMenu;
        strEndpointMenu.LoadString(IDS_ENDPOINT_MENU);
        if (!strEndpointMenu.IsEmpty())
            pSysMenu->AppendMenu(MF_STRING, ID_SYS_ENDPOINT, strEndpointMenu);
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUT_MENU);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, ID_SYS_ABOUT, strAboutMenu);
        }
    }

    // A list or a picture pasted into the identifier field may be a batch.
    m_SerialEdit.m_onPaste = [this] { return OnPasteIdentifiers(); };

    // A text file or picture dropped on the dialog is looked up as a batch.
    DragAcceptFiles(TRUE);

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The results grow with every lookup: a system edit control otherwise
    // stops taking text at its default limit (about 32K units), which a
    // batch of a thousand answers passes.
    m_ResultEdit.SetLimitText(0);

    // Every query's checksum reads this table.
    BuildCrcTable();

    m_KeyEdit.SetWindowText(StoredKey().c_str());

    // The service address kept beside the key, unless --endpoint chose one
    // for this run; a refused one is told once and the default stays. The
    // engine is not loaded for it: without arguments (which load it) no
    // option chose an address, and the stored one is made the engine's
    // when the engine is first needed (Engine()).
    std::string refused;
    std::string inUse = kovra::builtInServiceEndpoint();
    if (kovra::EngineLoaded()) {
        kovra::Engine* engine = kovra::LoadEngine();
        refused = engine->ApplyEndpointSetting();
        inUse = engine->ServiceEndpoint();
    } else {
        refused = kovra::ReadEndpointSetting().refused;
        m_bEndpointSettingPending = true;
    }
    if (!refused.empty()) {
        AppendResult(u"注意：config.ini 中的服务地址无效（" + FromUtf8(refused) +
                     u"），已忽略，查询使用默认地址 " + FromUtf8(inUse) +
                     u"；可在系统菜单的“服务地址”中修改。\r\n\r\n\r\n");
    }

    return TRUE;  // the focus goes to the first tab stop, "查询"
}

void CKovraDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == ID_SYS_ABOUT) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0) == ID_SYS_BATCH) {
        OnBatchQuery();
    } else if ((nID & 0xFFF0) == ID_SYS_SAVE) {
        OnSaveResult();
    } else if ((nID & 0xFFF0) == ID_SYS_HISTORY) {
        OnHistory();
    } else if ((nID & 0xFFF0) == ID_SYS_ENDPOINT) {
        // Loaded first, so that the address chosen here is the engine's.
        if (!Engine()) return;
        CEndpointDlg dlg(this);
        dlg.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

// Minimised, the dialog draws its icon centred in its client area.
void CKovraDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;

        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialogEx::OnPaint();
    }
}

// The cursor shown while the minimised window is dragged.
HCURSOR CKovraDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CKovraDlg::OnClickHomeLink(NMHDR*, LRESULT* pResult) {
    ShellExecuteW(nullptr, u"open", kHomePage, nullptr, nullptr, SW_SHOWNORMAL);
    *pResult = 0;
}

void CKovraDlg::OnCancel() {
    AbandonWork();
    CDialogEx::OnCancel();
}

void CKovraDlg::AbandonWork() {
    // The calls are cut and their answers never appended; the workers end
    // on their own, owning what they still touch.
    if (m_pLookup) m_pLookup->Abandon();
    m_pLookup.reset();
    // What was answered is kept.
    if (m_pBatch) RememberBatchAnswers();
    m_pBatch.reset();
}

void CKovraDlg::BeginBusy() {
    HWND hQuery = ::GetDlgItem(m_hWnd, IDOK);
    // The focus leaves the button about to be disabled for the identifier
    // field, where the next identifier is typed (Enter there does nothing
    // until the lookup is over); Qt would move it on to "关闭" instead.
    if (::GetFocus() == hQuery) m_SerialEdit.SetFocus();
    ::EnableWindow(hQuery, FALSE);
    BeginWaitCursor();
}

void CKovraDlg::EndBusy() {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), TRUE);
    EndWaitCursor();
}

void CKovraDlg::ReadyForNextIdentifier() {
    // A scanner types the next code and presses Enter: it replaces the
    // whole text and starts the next lookup. What was scanned or typed
    // while the lookup ran is left as it stands (perhaps half typed), for
    // an Enter of its own.
    m_SerialEdit.SetFocus();
    CString now;
    m_SerialEdit.GetWindowText(now);
    if (now.str() == m_identifierAtStart) m_SerialEdit.SetSel(0, -1);
}

void CKovraDlg::KeepIdentifierAtStart() {
    CString now;
    m_SerialEdit.GetWindowText(now);
    m_identifierAtStart = now.str();
    // Selected, so that a scan while the lookup runs replaces it.
    m_SerialEdit.SetSel(0, -1);
}

void CKovraDlg::OnHistory() {
    if (!Engine()) return;
    CHistoryDlg dlg(*this, this);
    dlg.DoModal();
}

kovra::Engine* CKovraDlg::Engine() {
    kovra::Engine* engine = kovra::LoadEngine();
    if (!engine) {
        AppendResult(u"无法加载查询组件（" + FromUtf8(kovra::EngineLoadError()) +
                     u"），无法查询；请重新安装 Kovra。\r\n\r\n\r\n");
        return nullptr;
    }
    if (m_bEndpointSettingPending) {
        // Told when the dialog opened, if refused.
        m_bEndpointSettingPending = false;
        engine->ApplyEndpointSetting();
    }
    return engine;
}

kovra::History& CKovraDlg::History() {
    if (!m_pHistory) m_pHistory = kovra::LoadEngine()->OpenHistory();
    return *m_pHistory;
}

void CKovraDlg::TellHistoryFailure() {
    kovra::History& history = History();
    if (history.ok() || !kovra::ClaimFailureNotice()) return;
    const std::u16string line = u"注意：查询历史无法保存（" + FromUtf8(history.error()) +
                                u"），本次运行的查询结果不会记入历史；查询照常进行。\r\n\r\n\r\n";
    AppendResult(line);
}

kovra::HistoryEntry AnswerEntry(const kovra::LookupRequest& request,
                                const kovra::LookupOutcome& outcome) {
    // Paid only when the answer shows a credit spent. Answers come only
    // once the engine has been loaded.
    return kovra::EntryForAnswer(request.identifier, !request.key.empty(),
                                 outcome.hasResult ? outcome.answer : std::string(),
                                 kovra::HostOf(kovra::LoadEngine()->ServiceEndpoint()));
}

void CKovraDlg::Remember(const kovra::LookupRequest& request, const kovra::LookupOutcome& outcome) {
    kovra::LoadEngine()->Record(History(), AnswerEntry(request, outcome));
}

void CKovraDlg::AppendResult(const std::u16string& text) {
    const int nLength = m_ResultEdit.GetWindowTextLength();
    m_ResultEdit.SendMessage(EM_SETSEL, static_cast<WPARAM>(nLength), nLength);
    m_ResultEdit.SendMessage(EM_SCROLLCARET);
    m_ResultEdit.SendMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}
