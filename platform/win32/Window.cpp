// SPDX-License-Identifier: GPL-3.0-or-later
// The records of attached windows and the window procedure that routes
// their messages through their objects.
#include "Window.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Afx.h"

namespace kovra::platform::win32 {
namespace {

// All on the user-interface thread: workers never touch windows.
std::unordered_map<HWND, WindowRecord>& Records() {
    static std::unordered_map<HWND, WindowRecord> records;
    return records;
}

std::unordered_map<HWND, std::unique_ptr<CWnd>>& Wrappers() {
    static std::unordered_map<HWND, std::unique_ptr<CWnd>> wrappers;
    return wrappers;
}

int g_waitCursorDepth = 0;

// The keyboard of modeless dialogs: the loop that runs (a modal dialog's,
// the application's) hands keys only to its own dialog; this hook of the
// thread's message retrieval gives a modeless dialog's keys (Tab, Enter,
// Esc) to the dialog manager first, as MFC's message pre-translation does.
HHOOK g_keyHook = nullptr;
int g_modelessDialogs = 0;

LRESULT CALLBACK ModelessDialogKeys(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        auto* msg = reinterpret_cast<MSG*>(lParam);
        if (msg->hwnd && msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) {
            HWND top = ::GetAncestor(msg->hwnd, GA_ROOT);
            const WindowRecord* record = FindRecord(top);
            if (record && record->dialog && !record->modal && ::IsDialogMessageW(top, msg))
                msg->message = WM_NULL;
        }
    }
    return ::CallNextHookEx(g_keyHook, code, wParam, lParam);
}

void ChangeModelessDialogs(int delta) {
    g_modelessDialogs += delta;
    if (g_modelessDialogs > 0 && !g_keyHook) {
        g_keyHook = ::SetWindowsHookExW(WH_GETMESSAGE, &ModelessDialogKeys, nullptr,
                                        ::GetCurrentThreadId());
    } else if (g_modelessDialogs <= 0 && g_keyHook) {
        g_modelessDialogs = 0;
        ::UnhookWindowsHookEx(std::exchange(g_keyHook, nullptr));
    }
}

// The notice, posted after a dialog's first paint, that it has been shown:
// handled in the loop the dialog runs in.
UINT ShownMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"Kovra.DialogShown");
    return message;
}

// Wrappers of windows that are gone, and those left behind by a window an
// object was attached to later.
void DropStaleWrappers() {
    auto& wrappers = Wrappers();
    for (auto it = wrappers.begin(); it != wrappers.end();) {
        if (!::IsWindow(it->first) || Records().count(it->first))
            it = wrappers.erase(it);
        else
            ++it;
    }
}

bool Busy(HWND hWnd) {
    if (g_waitCursorDepth > 0) return true;
    for (HWND h = hWnd; h; h = ::GetParent(h)) {
        const WindowRecord* record = FindRecord(h);
        if (record && record->busy > 0) return true;
    }
    return false;
}

LRESULT CALLBACK LayerWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = FindRecord(hWnd);
    if (!record || !record->wnd) return ::DefWindowProcW(hWnd, message, wParam, lParam);
    if (message == ShownMessage() && record->dialog) {
        NotifyDialogShown(hWnd);
        return 0;
    }
    if (message == WM_SETCURSOR && LOWORD(lParam) == HTCLIENT &&
        Busy(reinterpret_cast<HWND>(wParam))) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    CWnd* wnd = record->wnd;
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    // The record may have gone (the window was detached by a handler).
    record = FindRecord(hWnd);
    if (!record) return result;
    if (message == WM_PAINT && record->dialog && !record->shownPosted) {
        record->shownPosted = true;
        ::PostMessageW(hWnd, ShownMessage(), 0, 0);
    }
    if (message == WM_NCDESTROY) {
        CWnd* object = record->wnd;
        const bool main = object && object == AfxGetMainWnd() && !record->modal;
        if (record->dialog && !record->modal) ChangeModelessDialogs(-1);
        Records().erase(hWnd);
        if (object && object->m_hWnd == hWnd) object->m_hWnd = nullptr;
        DropStaleWrappers();
        // A main window that is not a modal dialog ends the application's loop.
        if (main) ::PostQuitMessage(0);
    }
    return result;
}

}  // namespace

void MarkDialog(HWND hWnd, bool modal) {
    WindowRecord* record = FindRecord(hWnd);
    if (!record || record->dialog) return;
    record->dialog = true;
    record->modal = modal;
    if (!modal) ChangeModelessDialogs(+1);
}

WindowRecord* FindRecord(HWND hWnd) {
    auto& records = Records();
    const auto it = records.find(hWnd);
    return it == records.end() ? nullptr : &it->second;
}

bool Attach(HWND hWnd, CWnd* wnd) {
    if (!hWnd || !wnd || FindRecord(hWnd)) return false;
    DWORD process = 0;
    if (::GetWindowThreadProcessId(hWnd, &process) != ::GetCurrentThreadId()) return false;
    WindowRecord record;
    record.wnd = wnd;
    record.oldProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
    Records()[hWnd] = record;
    ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LayerWndProc));
    wnd->m_hWnd = hWnd;
    return true;
}

void Detach(HWND hWnd) {
    WindowRecord* record = FindRecord(hWnd);
    if (!record) return;
    if (record->dialog && !record->modal) ChangeModelessDialogs(-1);
    // Only when no one subclassed the window after us.
    if (::IsWindow(hWnd) &&
        ::GetWindowLongPtrW(hWnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&LayerWndProc)) {
        ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record->oldProc));
    }
    Records().erase(hWnd);
}

CWnd* WrapperFor(HWND hWnd) {
    DropStaleWrappers();
    auto& wrapper = Wrappers()[hWnd];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        wrapper->m_hWnd = hWnd;
    }
    return wrapper.get();
}

LRESULT CallOldProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowRecord* record = FindRecord(hWnd);
    if (record && record->oldProc)
        return ::CallWindowProcW(record->oldProc, hWnd, message, wParam, lParam);
    return ::DefWindowProcW(hWnd, message, wParam, lParam);
}

HWND ActiveModal() {
    HWND active = nullptr;
    // The innermost one is the one whose window is enabled.
    for (const auto& [hWnd, record] : Records()) {
        if (record.dialog && record.modal && ::IsWindowEnabled(hWnd)) active = hWnd;
    }
    return active;
}

void ChangeWaitCursorDepth(int delta) {
    g_waitCursorDepth += delta;
    if (g_waitCursorDepth < 0) g_waitCursorDepth = 0;
    RefreshCursor();
}

int WaitCursorDepth() { return g_waitCursorDepth; }

void RefreshCursor() {
    POINT point{};
    if (!::GetCursorPos(&point)) return;
    HWND under = ::WindowFromPoint(point);
    if (!under) return;
    DWORD process = 0;
    if (::GetWindowThreadProcessId(under, &process) != ::GetCurrentThreadId()) return;
    const LRESULT hit = ::SendMessageW(under, WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
    ::SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                   MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

}  // namespace kovra::platform::win32
