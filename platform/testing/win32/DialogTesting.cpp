// SPDX-License-Identifier: GPL-3.0-or-later
// The test driver over the real Win32 windows (under Wine in CI).
//
// A test's code for a dialog runs as a person does: between the messages
// that the dialog's own modal loop handles. It runs on a fiber of its own,
// started from the DialogShownHook; whenever it waits (input delivered,
// WaitUntil, workers) it gives the thread back to whichever loop is
// running (the dialog's, a menu's, a message box's) and is resumed from a
// thread timer that loop dispatches. A timer message comes only when the
// queue holds nothing posted, so by then the input posted before has been
// handled. Input is real messages to the real controls: keys posted into
// the queue, so that IsDialogMessage sees Tab, Enter and Esc as a person's
// keys. A dialog that ends while its code waits (Esc, the close box)
// lets that code finish first, as the dialog's end would only be seen
// after it in the program.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "DialogTesting.h"
#include "ImportPatch.h"
#include "Workers.h"

namespace kovra::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A test's code for one dialog, and the fiber it runs on.
struct Action {
    enum class State { Running, Waiting, Done };
    std::function<void(HWND)> code;
    HWND dialog = nullptr;
    LPVOID fiber = nullptr;
    LPVOID resumer = nullptr;  // the fiber that runs while it waits
    State state = State::Running;
};

struct Harness {
    LPVOID mainFiber = nullptr;
    // The fiber running now: switches are the driver's own, so it keeps
    // count rather than read the thread's block.
    LPVOID current = nullptr;
    bool convertedThread = false;
    DWORD thread = 0;
    UINT_PTR timer = 0;
    HHOOK cbtHook = nullptr;
    HHOOK getMessageHook = nullptr;
    HHOOK callHook = nullptr;
    HHOOK callRetHook = nullptr;
    std::deque<std::function<void(HWND)>> queued;
    std::vector<Action*> actions;    // started and not done, innermost last
    std::vector<CDialog*> runModal;  // dialogs RunModal is running
    int unexpected = 0;
    int asyncDepth = 0;
    std::deque<UINT> boxKeys;
    struct Box {
        HWND window;
        std::optional<UINT> key;
        bool keySent = false;
    };
    std::vector<Box> boxes;
    std::map<HWND, int> paints;  // per top-level window
};

Harness& H() {
    static Harness harness;
    return harness;
}

bool OnGuiThread() { return H().thread == GetCurrentThreadId(); }

std::u16string ClassOf(HWND window) {
    WCHAR name[64] = {};
    GetClassNameW(window, name, 64);
    return AsU16cstr(name);
}

bool IsDialogClass(HWND window) { return ClassOf(window) == u"#32770"; }

// A dialog of the program (and its layer) has its procedure in the
// program's image; a message box's is the system's.
bool IsProgramDialog(HWND window) {
    const HMODULE self = GetModuleHandleW(nullptr);
    for (const int index : {static_cast<int>(DWLP_DLGPROC), static_cast<int>(GWLP_WNDPROC)}) {
        const LONG_PTR proc = GetWindowLongPtrW(window, index);
        HMODULE module = nullptr;
        if (proc &&
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(proc), &module) &&
            module == self)
            return true;
    }
    return false;
}

Action* CurrentAction() {
    if (!OnGuiThread() || H().mainFiber == nullptr) return nullptr;
    const LPVOID fiber = H().current;
    for (Action* a : H().actions)
        if (a->fiber == fiber) return a;
    return nullptr;
}

void Finish(Action* action);

bool QueueSettled(int timeoutMs);

void SwitchTo(LPVOID fiber) {
    H().current = fiber;
    SwitchToFiber(fiber);
}

void CALLBACK RunAction(LPVOID parameter) {
    auto* action = static_cast<Action*>(parameter);
    action->code(action->dialog);
    // What the code's last input posted (the close box's IDCANCEL, posted
    // by the dialog manager) is handled before the dialog is judged left
    // open.
    QueueSettled(2000);
    action->state = Action::State::Done;
    SwitchTo(action->resumer);  // never resumed again
}

// Runs the action until it waits or ends.
void Resume(Action* action) {
    action->resumer = H().current;
    action->state = Action::State::Running;
    SwitchTo(action->fiber);
    if (action->state == Action::State::Done) Finish(action);
}

// Its end: whatever the code left open would wait for a person.
void Finish(Action* action) {
    auto& actions = H().actions;
    actions.erase(std::remove(actions.begin(), actions.end(), action), actions.end());
    DeleteFiber(action->fiber);
    if (IsWindow(action->dialog) && IsWindowVisible(action->dialog))
        EndDialog(action->dialog, kLeftOpen);
    delete action;
}

// Gives the thread back to the running loop until its next turn. Outside a
// dialog's code, handles what has come instead (waiting at most waitMs).
void PumpOnce(DWORD waitMs);
void GiveTurn(DWORD waitMs = 5) {
    if (Action* action = CurrentAction()) {
        action->state = Action::State::Waiting;
        SwitchTo(action->resumer);
        return;
    }
    PumpOnce(waitMs);
}

void PumpOnce(DWORD waitMs) {
    MsgWaitForMultipleObjectsEx(0, nullptr, waitMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        // As the program's loop does for its modeless dialogs.
        const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && IsDialogClass(root) && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A dialog ended while its code waited: that code finishes now, with the
// messages handled here meanwhile (bounded).
void FinishWaiting(HWND dialog) {
    auto& actions = H().actions;
    const auto it = std::find_if(actions.begin(), actions.end(),
                                 [dialog](Action* a) { return a->dialog == dialog; });
    if (it == actions.end()) return;
    Action* action = *it;
    if (action->state != Action::State::Waiting || action->fiber == H().current) return;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (std::find(actions.begin(), actions.end(), action) != actions.end()) {
        if (Clock::now() > deadline) {
            // Its code is abandoned (the test has failed already).
            actions.erase(std::remove(actions.begin(), actions.end(), action), actions.end());
            ++H().unexpected;
            return;
        }
        // What it waits for comes through the queue: a turn of it first.
        PumpOnce(1);
        if (std::find(actions.begin(), actions.end(), action) != actions.end() &&
            actions.back() == action && action->state == Action::State::Waiting)
            Resume(action);
    }
}

// What Esc or the close box would answer in a box, as its buttons allow.
int CloseAnswer(HWND box) {
    for (const int id : {IDCANCEL, IDABORT, IDNO, IDOK}) {
        HWND button = GetDlgItem(box, id);
        if (button && IsWindowVisible(button)) return id;
    }
    return IDCANCEL;
}

void PostKey(HWND target, UINT vk, bool alt);

// Real message boxes that no test answers: the key asked for, else closed
// and counted. Runs from the box's own modal loop.
void HandleBoxes() {
    auto& boxes = H().boxes;
    for (std::size_t i = 0; i < boxes.size();) {
        Harness::Box& box = boxes[i];
        if (!IsWindow(box.window) || !IsWindowVisible(box.window)) {
            boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (box.key && !box.keySent) {
            // At its focused button, as a person's key comes.
            HWND focus = GetFocus();
            PostKey(focus && IsChild(box.window, focus) ? focus : box.window, *box.key, false);
            box.keySent = true;
            ++i;
            continue;
        }
        ++H().unexpected;
        const int id = CloseAnswer(box.window);
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box.window, id)));
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    HandleBoxes();
    auto& actions = H().actions;
    if (actions.empty()) return;
    Action* top = actions.back();
    if (top->state == Action::State::Waiting && top->fiber != H().current) Resume(top);
}

LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const auto window = reinterpret_cast<HWND>(wParam);
        auto& boxes = H().boxes;
        const bool known = std::any_of(boxes.begin(), boxes.end(),
                                       [window](const auto& b) { return b.window == window; });
        if (!known && IsDialogClass(window) && !IsProgramDialog(window)) {
            Harness::Box box{window, std::nullopt};
            if (!H().boxKeys.empty()) {
                box.key = H().boxKeys.front();
                H().boxKeys.pop_front();
            }
            boxes.push_back(box);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CountPaint(HWND window) {
    if (window) ++H().paints[GetAncestor(window, GA_ROOT)];
}

LRESULT CALLBACK GetMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == WM_PAINT) CountPaint(msg->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CallHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && msg->message == WM_PAINT) CountPaint(msg->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CallRetHook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION) {
        const bool hidden =
            msg->message == WM_WINDOWPOSCHANGED &&
            (reinterpret_cast<const WINDOWPOS*>(msg->lParam)->flags & SWP_HIDEWINDOW) != 0;
        if (hidden || msg->message == WM_DESTROY) FinishWaiting(msg->hwnd);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Whether the dialog runs a modal loop: one RunModal runs, or one whose
// owner it disabled. The test's own modeless dialogs, and the program's
// (a progress window), are left to the test.
bool IsModal(HWND dialog) {
    for (CDialog* d : H().runModal)
        if (d->m_hWnd == dialog) return true;
    const HWND owner = GetWindow(dialog, GW_OWNER);
    return owner && !IsWindowEnabled(owner);
}

void RunQueuedAction(HWND dialog) {
    if (!OnGuiThread() || !IsModal(dialog)) return;
    // Without a fiber of the thread's own no code can wait in a dialog.
    if (H().queued.empty() || H().mainFiber == nullptr) {
        ++H().unexpected;
        if (IsWindowVisible(dialog)) EndDialog(dialog, kLeftOpen);
        return;
    }
    auto* action = new Action;
    action->code = std::move(H().queued.front());
    H().queued.pop_front();
    action->dialog = dialog;
    action->fiber = CreateFiber(1 << 20, RunAction, action);
    H().actions.push_back(action);
    Resume(action);
}

void Settle() {
    if (H().asyncDepth == 0) {
        WaitForWorkers();
    } else {
        GiveTurn();
    }
}

UINT KeyFlagsScan(UINT vk) { return MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) & 0xFF; }

bool IsExtended(UINT vk) {
    switch (vk) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
            return true;
        default:
            return false;
    }
}

// A key's down and up, as the keyboard driver queues them (the character
// comes from TranslateMessage in the loop that handles them).
void PostKey(HWND target, UINT vk, bool alt) {
    LPARAM flags = 1 | (static_cast<LPARAM>(KeyFlagsScan(vk)) << 16);
    if (IsExtended(vk)) flags |= 1 << 24;
    if (alt) flags |= 1 << 29;
    const LPARAM up = flags | (1u << 30) | (1u << 31);
    PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, flags);
    PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, up);
}

void SetModifiers(UINT modifiers) {
    BYTE state[256] = {};
    GetKeyboardState(state);
    const auto set = [&state](int vk, bool down) { state[vk] = down ? 0x80 : 0; };
    set(VK_MENU, (modifiers & kAlt) != 0);
    set(VK_CONTROL, (modifiers & kCtrl) != 0);
    set(VK_SHIFT, (modifiers & kShift) != 0);
    SetKeyboardState(state);
}

HWND OpenPopupWindow() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM out) {
            if (IsWindowVisible(w) && ClassOf(w) == u"#32768") {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HMENU OpenPopupMenu() {
    HWND popup = OpenPopupWindow();
    return popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
}

std::vector<HWND> VisibleThreadWindows() {
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM out) {
            if (IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// DrawIcon as the program calls it, seen by a DrawIconRecorder.
using DrawIconFunction = BOOL(WINAPI*)(HDC, int, int, HICON);
DrawIconFunction g_systemDrawIcon = nullptr;
std::vector<DrawIconRecorder::Call>* g_drawIconCalls = nullptr;

BOOL WINAPI ObservedDrawIcon(HDC hdc, int x, int y, HICON icon) {
    if (g_drawIconCalls) g_drawIconCalls->push_back({hdc, x, y, icon});
    return g_systemDrawIcon ? g_systemDrawIcon(hdc, x, y, icon) : FALSE;
}

}  // namespace

struct GuiApplication::Impl {};

GuiApplication::GuiApplication(int& /*argc*/, char** /*argv*/) : m_impl(std::make_unique<Impl>()) {
    Harness& h = H();
    h.thread = GetCurrentThreadId();
    h.mainFiber = ConvertThreadToFiber(nullptr);
    h.convertedThread = h.mainFiber != nullptr;
    h.current = h.mainFiber;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_LINK_CLASS |
                                                        ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    h.timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, Tick);
    h.cbtHook = SetWindowsHookExW(WH_CBT, CbtHook, nullptr, h.thread);
    h.getMessageHook = SetWindowsHookExW(WH_GETMESSAGE, GetMessageHook, nullptr, h.thread);
    h.callHook = SetWindowsHookExW(WH_CALLWNDPROC, CallHook, nullptr, h.thread);
    h.callRetHook = SetWindowsHookExW(WH_CALLWNDPROCRET, CallRetHook, nullptr, h.thread);
    if (!g_systemDrawIcon) {
        g_systemDrawIcon = reinterpret_cast<DrawIconFunction>(win32::PatchImport(
            "user32.dll", "DrawIcon", reinterpret_cast<void*>(&ObservedDrawIcon)));
    }
    platform::SetDialogShownHook(RunQueuedAction);
}

GuiApplication::~GuiApplication() {
    Harness& h = H();
    platform::SetDialogShownHook({});
    for (HHOOK hook : {h.cbtHook, h.getMessageHook, h.callHook, h.callRetHook})
        if (hook) UnhookWindowsHookEx(hook);
    if (h.timer) KillTimer(nullptr, h.timer);
    if (h.convertedThread) ConvertFiberToThread();
    h.mainFiber = nullptr;
}

void OnNextDialog(std::function<void(HWND)> action) {
    platform::SetDialogShownHook(RunQueuedAction);
    H().queued.push_back(std::move(action));
}

INT_PTR RunModal(CDialog& dialog, std::function<void(HWND)> action) {
    OnNextDialog(std::move(action));
    H().runModal.push_back(&dialog);
    const INT_PTR result = dialog.DoModal();
    auto& running = H().runModal;
    running.erase(std::find(running.begin(), running.end(), &dialog));
    return result;
}

int TakeUnexpectedDialogCount() { return std::exchange(H().unexpected, 0); }

int VisibleTopLevelWindows() { return static_cast<int>(VisibleThreadWindows().size()); }

std::u16string TextOf(HWND window) {
    std::u16string buffer(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    buffer.resize(static_cast<std::size_t>(
        GetWindowTextW(window, AsWcstr(buffer.data()), static_cast<int>(buffer.size()))));
    return buffer;
}

void TypeText(HWND control, std::u16string_view text) {
    if (!IsWindow(control)) return;
    SetFocus(control);
    // One WM_CHAR per UTF-16 unit, as an input method delivers a character
    // outside the keyboard's (a surrogate pair as two).
    for (const char16_t unit : text) SendMessageW(control, WM_CHAR, unit, 1);
}

void PressKey(HWND window, UINT vk, UINT modifiers) {
    HWND target = window;
    const HWND focus = GetFocus();
    if (OpenPopupWindow()) {
        target = focus ? focus : window;  // the menu's loop reads every key
    } else if (GetAncestor(window, GA_ROOT) == window && focus && IsChild(window, focus)) {
        target = focus;
    }
    SetModifiers(modifiers);
    // Alt with a key comes as a system key; the rest as plain keys.
    PostKey(target, vk, (modifiers & kAlt) != 0);
    GiveTurn();
    Settle();
    SetModifiers(0);
}

namespace {

// Where the first anchor's text of a SysLink stands: after the plain text
// before it, in the control's font.
POINT FirstAnchorCentre(HWND link) {
    const std::u16string text = TextOf(link);
    const std::size_t open = text.find(u"<a");
    const std::size_t start = open == std::u16string::npos ? 0 : text.find(u'>', open) + 1;
    const std::size_t close = text.find(u"</a>", start);
    auto plain = [](std::u16string_view markup) {
        std::u16string out;
        bool inTag = false;
        for (const char16_t c : markup) {
            if (c == u'<')
                inTag = true;
            else if (c == u'>')
                inTag = false;
            else if (!inTag)
                out += c;
        }
        return out;
    };
    const std::u16string before = plain(std::u16string_view(text).substr(0, open));
    const std::u16string anchor =
        close == std::u16string::npos ? plain(text) : text.substr(start, close - start);
    HDC dc = GetDC(link);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(link, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SIZE beforeSize{};
    SIZE anchorSize{};
    GetTextExtentPoint32W(dc, AsWcstr(before.c_str()), static_cast<int>(before.size()),
                          &beforeSize);
    GetTextExtentPoint32W(dc, AsWcstr(anchor.c_str()), static_cast<int>(anchor.size()),
                          &anchorSize);
    if (old) SelectObject(dc, old);
    ReleaseDC(link, dc);
    return POINT{beforeSize.cx + anchorSize.cx / 2, std::max<LONG>(anchorSize.cy / 2, 1)};
}

void PostClick(HWND window, POINT at, UINT down, UINT up, WPARAM button) {
    const LPARAM where = MAKELPARAM(at.x, at.y);
    PostMessageW(window, down, button, where);
    PostMessageW(window, up, 0, where);
}

}  // namespace

void Click(HWND control) {
    if (!IsWindow(control)) return;
    const std::u16string cls = ClassOf(control);
    if (cls == u"Button") {
        // BM_CLICK presses and releases it as the mouse does.
        PostMessageW(control, BM_CLICK, 0, 0);
    } else {
        POINT at{};
        if (cls == u"SysLink") {
            at = FirstAnchorCentre(control);
        } else {
            RECT r{};
            GetClientRect(control, &r);
            at = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        }
        PostClick(control, at, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON);
    }
    GiveTurn();
    Settle();
}

void RightClick(HWND dialog, POINT clientPoint) {
    if (!IsWindow(dialog)) return;
    HWND target = ChildWindowFromPointEx(dialog, clientPoint, CWP_SKIPINVISIBLE);
    if (!target) target = dialog;
    POINT at = clientPoint;
    MapWindowPoints(dialog, target, &at, 1);
    PostClick(target, at, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON);
    GiveTurn();
}

void ClickCloseBox(HWND dialog) {
    // What the close box's click becomes in DefWindowProc.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    GiveTurn();
    Settle();
}

void ProcessEvents() { GiveTurn(0); }

void RunEventLoopFor(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        GiveTurn(static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 10)));
    }
}

bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!condition()) {
        if (Clock::now() >= end) return condition();
        GiveTurn(5);
    }
    return true;
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    return RunEventLoopUntil(condition, timeoutMs);
}

AsyncInput::AsyncInput() { ++H().asyncDepth; }
AsyncInput::~AsyncInput() { --H().asyncDepth; }

int RunningWorkers() { return platform::RunningThreadCount(); }

namespace {

// Until no worker runs and nothing posted waits in the queue (what a
// worker posted, or what handling it posted in turn).
bool Idle(bool workers, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const bool posted = HIWORD(GetQueueStatus(QS_POSTMESSAGE)) != 0;
        if ((!workers || RunningWorkers() == 0) && !posted) return true;
        if (Clock::now() >= end) return false;
        GiveTurn(5);
    }
}

bool QueueSettled(int timeoutMs) { return Idle(false, timeoutMs); }

}  // namespace

bool WaitForWorkers(int timeoutMs) { return Idle(true, timeoutMs); }

HWND FindDialog(std::u16string_view caption) {
    for (HWND w : VisibleThreadWindows())
        if (IsDialogClass(w) && TextOf(w) == caption) return w;
    return nullptr;
}

int PaintCount(HWND window) {
    const auto it = H().paints.find(GetAncestor(window, GA_ROOT));
    return it == H().paints.end() ? 0 : it->second;
}

void Invalidate(HWND window) { InvalidateRect(window, nullptr, TRUE); }

void DropFiles(HWND window, const std::vector<std::u16string>& paths) {
    if (!IsWindow(window)) return;
    // A DROPFILES block with wide names, each ended by a null, the list by
    // another, as the shell hands it to WM_DROPFILES; the receiver frees it
    // with DragFinish.
    std::size_t units = 1;
    for (const auto& p : paths) units += p.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(WCHAR));
    if (!memory) return;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    RECT client{};
    GetClientRect(window, &client);
    drop->pt = POINT{client.right / 2, client.bottom / 2};
    drop->fNC = FALSE;
    drop->fWide = TRUE;
    auto* names = reinterpret_cast<char16_t*>(reinterpret_cast<BYTE*>(drop) + sizeof(DROPFILES));
    for (const auto& p : paths) {
        std::copy(p.begin(), p.end(), names);
        names += p.size();
        *names++ = u'\0';
    }
    *names = u'\0';
    GlobalUnlock(memory);
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    GiveTurn();
    Settle();
}

bool IsPopupMenuOpen() { return OpenPopupWindow() != nullptr; }

std::vector<std::u16string> PopupMenuTexts() {
    std::vector<std::u16string> texts;
    HMENU menu = OpenPopupMenu();
    if (!menu) return texts;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        WCHAR text[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        texts.push_back((info.fType & MFT_SEPARATOR) ? u"" : AsU16cstr(text));
    }
    return texts;
}

bool ChoosePopupMenuEntry(UINT command) {
    HMENU menu = OpenPopupMenu();
    if (!menu || GetMenuState(menu, command, MF_BYCOMMAND) == static_cast<UINT>(-1)) return false;
    // The system menu's choice goes to its window as WM_SYSCOMMAND; any
    // other popup's as WM_COMMAND to the active window.
    HWND owner = nullptr;
    for (HWND w : VisibleThreadWindows())
        if (GetSystemMenu(w, FALSE) == menu) owner = w;
    const bool system = owner != nullptr;
    if (!owner) owner = GetActiveWindow();
    EndMenu();
    PostMessageW(owner, system ? WM_SYSCOMMAND : WM_COMMAND, command, 0);
    GiveTurn();
    return true;
}

// What assistive technology reads comes from Qt's accessibility tree on
// Linux; the Windows build's tests of it stay on Linux.
std::u16string AccessibleName(HWND) { return {}; }
AccessibleNode Accessible(HWND, int) { return {}; }
AccessibleNode AccessiblePopupMenu() { return {}; }
std::vector<std::string> AccessiblePopupMenuAncestors() { return {}; }
bool DoAccessibleAction(HWND, const std::string&) { return false; }

RECT ControlRect(HWND control) {
    RECT r{};
    if (!GetWindowRect(control, &r)) return RECT{0, 0, 0, 0};
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::uint32_t BackgroundColour(HWND control) {
    // The brush the control's parent (a dialog: itself) gives for painting
    // it, as the control asks for it.
    const bool dialog = GetAncestor(control, GA_ROOT) == control;
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const bool staticLike =
        ClassOf(control) != u"Edit" || (style & ES_READONLY) || !IsWindowEnabled(control);
    const UINT message = dialog ? WM_CTLCOLORDLG : staticLike ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HDC dc = GetDC(control);
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(dialog ? control : GetParent(control),
                                                             message, reinterpret_cast<WPARAM>(dc),
                                                             reinterpret_cast<LPARAM>(control)));
    ReleaseDC(control, dc);
    COLORREF colour = GetSysColor(message == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
    LOGBRUSH info{};
    if (brush && GetObjectW(brush, sizeof(info), &info) == sizeof(info)) colour = info.lbColor;
    return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

bool IsBusyCursorShown() {
    static const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    if (GetCursorInfo(&info) && info.hCursor == wait) return true;
    return OnGuiThread() && GetCursor() == wait;
}

void PressKeyInNextMessageBox(UINT vk) { H().boxKeys.push_back(vk); }

DrawIconRecorder::DrawIconRecorder() { g_drawIconCalls = &m_calls; }

DrawIconRecorder::~DrawIconRecorder() { g_drawIconCalls = nullptr; }

}  // namespace kovra::testing
