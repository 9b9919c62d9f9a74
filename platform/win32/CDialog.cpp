// SPDX-License-Identifier: GPL-3.0-or-later
// CDialog over the dialog manager: dialogs built from the
// resource script's templates (DialogTemplateBytes), modal and modeless.
//
// The object is attached to its window as the window is created (a CBT
// hook of this thread sees it before its first message), so that every
// message, WM_INITDIALOG included, goes through CWnd::WindowProc and the
// message map; what they leave goes to the dialog manager's own procedure.
#include "CDialog.h"

#include <string_view>
#include <utility>

#include "Afx.h"
#include "Application.h"
#include "DialogTemplateBytes.h"
#include "Resources.h"
#include "Seams.h"
#include "Window.h"

using namespace kovra::platform;
using namespace kovra::platform::win32;

namespace {

struct Creation {
    CDialog* dialog = nullptr;
    bool modal = false;
    CDialog* target = nullptr;  // the dialog this making is for
    bool initialised = false;
    HHOOK hook = nullptr;
};
thread_local Creation t_creation;

// The dialog manager's window class.
bool IsDialogClass(HWND hWnd) {
    WCHAR name[16] = {};
    return ::GetClassNameW(hWnd, name, 16) > 0 && std::wstring_view(name) == L"#32770";
}

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    HHOOK hook = t_creation.hook;
    HWND hWnd = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND && t_creation.dialog && IsDialogClass(hWnd)) {
        // The first dialog window made is this one; its controls come after.
        CDialog* dialog = std::exchange(t_creation.dialog, nullptr);
        if (Attach(hWnd, dialog)) MarkDialog(hWnd, t_creation.modal);
        ::UnhookWindowsHookEx(std::exchange(t_creation.hook, nullptr));
    }
    return ::CallNextHookEx(hook, code, wParam, lParam);
}

// Everything reaches the object through the subclassed window procedure;
// the dialog manager's procedure then does its default processing.
INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The making of one dialog. A modal dialog's loop runs inside its scope,
// and a dialog opened from it makes its own: scopes nest, each one putting
// back the state of the one around it.
class CreationScope {
public:
    CreationScope(CDialog* dialog, bool modal) : m_outer(t_creation) {
        t_creation = Creation{dialog, modal, dialog, false, nullptr};
        t_creation.hook =
            ::SetWindowsHookExW(WH_CBT, &CreationHook, nullptr, ::GetCurrentThreadId());
    }
    ~CreationScope() {
        if (t_creation.hook) ::UnhookWindowsHookEx(t_creation.hook);
        t_creation = m_outer;
    }
    // Whether this scope's dialog was made and initialised.
    static bool Initialised() { return t_creation.initialised; }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;

private:
    Creation m_outer;
};

DialogShownHook& ShownHook() {
    static DialogShownHook hook;
    return hook;
}

}  // namespace

namespace kovra::platform {

DialogShownHook SetDialogShownHook(DialogShownHook hook) {
    return std::exchange(ShownHook(), std::move(hook));
}

namespace win32 {

void NotifyDialogShown(HWND dialog) {
    if (!::IsWindow(dialog) || !ShownHook()) return;
    // A copy: the hook may replace itself.
    DialogShownHook hook = ShownHook();
    hook(dialog);
}

}  // namespace win32
}  // namespace kovra::platform

CDialog::~CDialog() {
    // A modeless dialog still open goes with its object.
    if (const WindowRecord* record = FindRecord(m_hWnd); record && record->wnd == this)
        ::DestroyWindow(m_hWnd);
}

bool CDialog::CreateFromTemplate(CWnd* pParentWnd) {
    if (m_hWnd) return false;
    const DialogTemplate* dialog = FindDialogTemplate(m_nIDHelp);
    if (!dialog) return false;
    const std::vector<WORD> bytes = DialogTemplateBytes(*dialog);
    HWND owner = pParentWnd ? pParentWnd->m_hWnd : ActiveModal();
    CreationScope scope(this, false);
    ::CreateDialogIndirectParamW(AfxGetResourceHandle(),
                                 reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                 &DialogProc, 0);
    if (!CreationScope::Initialised()) {
        ReportDialogFailure(::GetLastError());
        if (m_hWnd) UnsubclassWindow();
    }
    return m_hWnd != nullptr;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd) return -1;
    const DialogTemplate* dialog = FindDialogTemplate(m_nIDHelp);
    if (!dialog) return -1;
    const std::vector<WORD> bytes = DialogTemplateBytes(*dialog);
    // No parent: the dialog that is running owns it, as MFC picks the owner.
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : ActiveModal();
    INT_PTR result = -1;
    bool made = false;
    DWORD error = 0;
    {
        CreationScope scope(this, true);
        result = ::DialogBoxIndirectParamW(AfxGetResourceHandle(),
                                           reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), owner,
                                           &DialogProc, 0);
        error = ::GetLastError();
        made = CreationScope::Initialised();
    }
    // Gone by now; a window that failed half-way is not left attached.
    if (m_hWnd) UnsubclassWindow();
    if (!made) ReportDialogFailure(error);
    return made ? result : -1;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDHelp = nIDTemplate;
    m_pParentWnd = pParentWnd;
    return CreateFromTemplate(pParentWnd) ? TRUE : FALSE;
}

// Through the dialog manager: SetFocus alone leaves the default push button
// where it was, and Enter would press that one.
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl)
        ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pWndCtrl->m_hWnd), TRUE);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    // The window exists for real now (a window system may refuse it after
    // the hook saw it made).
    if (t_creation.target == this) t_creation.initialised = true;
    NoteDialogCreated();
    return OnInitDialog();
}
