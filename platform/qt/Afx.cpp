// SPDX-License-Identifier: GPL-3.0-or-later
// The MFC-style classes: message maps, windows, dialogs, the application.
#include "Afx.h"

#include <QApplication>

#include "Application.h"
#include "DialogWindow.h"
#include "Handles.h"
#include "Resources.h"
#include "Window.h"

using namespace kovra::platform;

// Message maps

const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT nMessage, UINT nCode,
                                            UINT nID) {
    // Walks the class's own map and then each base map through pfnGetBaseMap, so the first match
    // belongs to the most derived class and hides any entry for the same message further up.
    for (const AFX_MSGMAP* m = map; m; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) {
        // Each entry array ends at an entry whose pfn is null; an array holding only that entry is
        // passed over at once.
        for (const AFX_MSGMAP_ENTRY* e = m->lpEntries; e && e->pfn; ++e) {
            // An entry takes a range of ids from nID to nLastID inclusive: one spanning 100 to 110
            // takes id 105, one with both set to 1 takes only 1.
            if (e->nMessage == nMessage && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID)
                return e;
        }
    }
    return nullptr;
}

CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // Only the terminator and no base map: every chain walk ends here, and a bare CCmdTarget
    // handles no command.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode) {
    const AFX_MSGMAP_ENTRY* entry =
        AfxFindMessageEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (!entry) return FALSE;
    // The handler gets the id in the low word and the code in the high word, the layout of a
    // WM_COMMAND wParam, and lParam 0.
    entry->pfn(this, MAKEWPARAM(static_cast<WORD>(nID), static_cast<WORD>(nCode)), 0);
    return TRUE;
}

// CWnd

CWnd::~CWnd() {
    // The back pointer is cleared only if it still names this object, since the handle may now be
    // held by another object or released by UnsubclassWindow.
    if (IsWindow(m_hWnd) && m_hWnd->m_wnd == this) m_hWnd->m_wnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!IsWindow(hWnd)) return nullptr;
    // An object that subclassed the handle answers for it; otherwise a plain CWnd is made once,
    // kept by the handle itself and returned on every later call.
    if (hWnd->m_wnd) return hWnd->m_wnd;
    if (!hWnd->m_wrapper) {
        hWnd->m_wrapper = std::make_unique<CWnd>();
        hWnd->m_wrapper->m_hWnd = hWnd;
    }
    return hWnd->m_wrapper.get();
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // Fails for a dead handle, for one another object already holds, and when this object already
    // has a window, so no object takes a second window or another's.
    if (!IsWindow(hWnd) || hWnd->m_wnd || m_hWnd) return FALSE;
    hWnd->m_wnd = this;
    m_hWnd = hWnd;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    return pParent ? SubclassWindow(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    HWND h = m_hWnd;
    // The old handle is returned even when it is no longer a window; this object is detached
    // either way.
    if (IsWindow(h) && h->m_wnd == this) h->m_wnd = nullptr;
    m_hWnd = nullptr;
    return h;
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

void CWnd::GetWindowText(CString& rString) const {
    const int length = GetWindowTextLength();
    // One unit more than the length leaves room for the terminator; the text is then cut to what
    // was copied, a negative count giving an empty string.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetWindowTextW(m_hWnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    rString = CString(std::move(text));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
    HMENU menu = ::GetSystemMenu(m_hWnd, bRevert);
    return menu ? CMenu::FromHandle(menu) : nullptr;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL, 0));
}

BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Saved and restored around the handling, so a message sent from inside a handler does not
    // leave Default replaying the inner message for the outer one.
    const CurrentMessage saved = m_current;
    m_current = {message, wParam, lParam};
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    m_current = saved;
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    BOOL handled = FALSE;
    // Commands and notifications go through their own virtuals, which derived classes may
    // override; any other message is looked up in the map with code and id 0.
    if (message == WM_COMMAND) {
        handled = OnCommand(wParam, lParam);
        result = handled ? 1 : 0;
    } else if (message == WM_NOTIFY) {
        // A WM_NOTIFY without a header is left unhandled, as OnNotify reads the header through
        // lParam.
        handled = lParam ? OnNotify(wParam, lParam, &result) : FALSE;
    } else if (const AFX_MSGMAP_ENTRY* entry =
                   AfxFindMessageEntry(GetMessageMap(), message, 0, 0)) {
        result = entry->pfn(this, wParam, lParam);
        handled = TRUE;
    }
    // The result is written only for a handled message; for an unhandled one WindowProc takes
    // DefWindowProc's value instead.
    if (handled && pResult) *pResult = result;
    return handled;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), static_cast<int>(HIWORD(wParam)));
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Looked up by the notification code and the sender's id from the header; the handler gets
    // wParam 0 and the header as lParam.
    const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), WM_NOTIFY, header->code,
                                                        static_cast<UINT>(header->idFrom));
    if (!entry) return FALSE;
    const LRESULT result = entry->pfn(this, 0, lParam);
    if (pResult) *pResult = result;
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A detached or dead window has no default processing and yields 0.
    return IsWindow(m_hWnd) ? m_hWnd->DefProc(message, wParam, lParam) : 0;
}

LRESULT CWnd::Default() {
    // Replays the message WindowProc is handling to the default procedure, so the On handlers
    // below behave as if the message went unhandled.
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // A control already bound is left as it is, so later UpdateData calls skip it; without a
    // dialog nothing is bound.
    if (rControl.m_hWnd || !pDX || !pDX->m_pDlgWnd) return;
    rControl.SubclassWindow(::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC));
}

// CDialog

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    // A modeless dialog still open goes with its object.
    if (IsWindow(m_hWnd) && m_hWnd->m_wnd == this) ::DestroyWindow(m_hWnd);
}

bool CDialog::CreateFromTemplate(CWnd* pParentWnd) {
    // Fails when this dialog already has a window, when the application has no widgets (a plain
    // QCoreApplication) or when the template id is unknown.
    if (m_hWnd || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    const DialogTemplate* tmpl = FindDialogTemplate(m_nIDHelp);
    if (!tmpl) return false;
    // No parent: the dialog that is running owns it, as MFC picks the owner.
    HWND owner = pParentWnd ? pParentWnd->m_hWnd : DialogWindow::ActiveModal();
    HWND hWnd = CreateDialogWindow(*tmpl, owner);
    if (!hWnd) return false;
    m_hWnd = hWnd;
    // The back pointer makes CWnd::FromHandle return this object for the new window.
    hWnd->m_wnd = this;
    return true;
}

INT_PTR CDialog::DoModal() {
    if (!CreateFromTemplate(m_pParentWnd)) return -1;
    DialogWindow* window = DialogWindow::FromHandle(m_hWnd);
    // Initialise may end or destroy the window, so it is looked up again and the modal loop runs
    // only if it still exists; otherwise the result stays -1.
    window->Initialise();
    INT_PTR result = -1;
    if (DialogWindow* still = DialogWindow::FromHandle(window)) result = still->RunModal();
    ::DestroyWindow(window);
    // Cleared so the destructor finds no window of its own to destroy.
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
    if (!CreateFromTemplate(pParentWnd)) return FALSE;
    DialogWindow* window = DialogWindow::FromHandle(m_hWnd);
    window->Initialise();
    // Shown only if initialisation left the window alive and not ended, and the template's style
    // asks for WS_VISIBLE.
    if (DialogWindow::FromHandle(window) && (window->m_style & WS_VISIBLE) && !window->Ended()) {
        window->Widget()->show();
    }
    return IsWindow(m_hWnd);
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // CWnd::UpdateData always returns TRUE, so with it OK always ends the dialog with IDOK.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCmdMsg(UINT nID, int nCode) {
    if (CWnd::OnCmdMsg(nID, nCode)) return TRUE;
    // Commands the dialog does not take go on to the application.
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(nID, nCode) : FALSE;
}

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

CDialogEx::CDialogEx(UINT nIDTemplate, CWnd* pParent) : CDialog(nIDTemplate, pParent) {}
CDialogEx::~CDialogEx() = default;

// CEdit

BEGIN_MESSAGE_MAP(CEdit, CWnd)
END_MESSAGE_MAP()

CEdit::~CEdit() = default;

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    DWORD start = 0;
    DWORD end = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}

// CMenu, CString, CPaintDC

CMenu* CMenu::FromHandle(HMENU menu) {
    if (!menu) return nullptr;
    // One CMenu per menu handle, made on first use and kept by the handle.
    if (!menu->wrapper) menu->wrapper = std::make_unique<CMenu>(menu);
    return menu->wrapper.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCWSTR lpszNewItem) {
    return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
}

UINT CMenu::GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }

UINT CMenu::GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }

UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
    return ::GetMenuState(m_hMenu, nID, nFlags);
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    // The first call, with no buffer, gives the length; the second copies into a buffer one unit
    // longer for the terminator.
    const int length = ::GetMenuStringW(m_hMenu, nIDItem, nullptr, 0, nFlags);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    const int copied = ::GetMenuStringW(m_hMenu, nIDItem, text.data(), length + 1, nFlags);
    text.resize(static_cast<std::size_t>(copied));
    rString = CString(std::move(text));
    return copied;
}

BOOL CString::LoadString(UINT id) {
    const StringResource* resource = FindStringResource(id);
    // A missing resource, or one without text, empties the string and reports FALSE.
    if (!resource || !resource->text) {
        m_text.clear();
        return FALSE;
    }
    m_text = resource->text;
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    // BeginPaint gets a null handle when no window is given; EndPaint runs only when a device
    // context came back.
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    if (m_hDC) ::EndPaint(m_hWnd, &m_ps);
}

// CWinApp

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName) { RegisterApp(this); }

CWinApp::~CWinApp() { UnregisterApp(this); }

BOOL CWinApp::InitInstance() {
    // Windows would register the process with the Restart Manager here
    // when m_dwRestartManagerSupportFlags asks for it; Linux desktops have
    // no counterpart, so the flag is kept and nothing is registered.
    return TRUE;
}

int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
    // With no top-level widget the event loop is skipped and ExitInstance answers at once.
    if (QApplication::topLevelWidgets().isEmpty()) return ExitInstance();
    const int code = QApplication::exec();
    // A nonzero code from the loop is returned as it is and ExitInstance is skipped: exec
    // returning 3 gives 3, returning 0 gives ExitInstance's code.
    return code != 0 ? code : ExitInstance();
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconW(Module(), MAKEINTRESOURCEW(nIDResource));
}

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey) {
    // There is no registry: the name is kept and nothing is stored under it.
    m_pszRegistryKey = lpszRegistryKey;
}

void CWinApp::OnHelp() {
    // The program has no help file.
}
