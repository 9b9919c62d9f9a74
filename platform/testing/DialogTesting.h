// SPDX-License-Identifier: GPL-3.0-or-later
// Driving the program's dialogs from tests, like a person would, and
// nothing left waiting: over Qt with no display (QT_QPA_PLATFORM=offscreen,
// qt/DialogTesting.cpp), and over the real Win32 windows (under Wine in CI,
// win32/DialogTesting.cpp), where input is real messages to the real
// controls. What only Qt can tell (the accessibility tree) has no Win32
// side: its functions answer empty there, and their tests stay on Linux.
// The recorders of the layer's seams are the same on both (Recorders.cpp).
//
// A dialog runs modally as in the program; the test's code runs inside its
// modal loop once the dialog has been shown, and the dialog is ended there:
//
//   kovra::testing::MessageBoxRecorder boxes;  // answers every box with IDOK
//   CKovraDlg dlg;
//   const INT_PTR result = kovra::testing::RunModal(dlg, [&](HWND h) {
//       kovra::testing::TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"1234");
//       kovra::testing::Click(GetDlgItem(h, IDOK));           // or PressKey(h, VK_RETURN)
//       EXPECT_EQ(boxes.Calls().at(0).text, u"请填入正确的IMEI或者序列号.");
//       kovra::testing::PressKey(h, VK_ESCAPE);                // ends it with IDCANCEL
//   });
//   EXPECT_EQ(result, IDCANCEL);
//
// A dialog the test's code leaves open is ended with kLeftOpen; a dialog
// that opens with no action queued for it (an unexpected one) is ended the
// same way, and a real message box (no MessageBoxRecorder installed) is
// closed as Esc would; both count as unexpected, so a test never hangs.
// Controls are found with GetDlgItem (over Qt their objectName is their
// id). A test program creates one GuiApplication in main before running
// its tests.
//
// Work that input starts on worker threads (AfxBeginThread) is waited for:
// Click and PressKey return once every worker has ended and the messages
// the workers posted have been handled (within a bound), so a lookup's
// answer is in the box when Click returns. To watch the dialog while such
// work runs, hold an AsyncInput: input then returns as soon as it is
// delivered.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CDialog.h"
#include "Seams.h"
#include "WinUser.h"

namespace kovra::testing {

// The toolkit's application for a test program (over Qt offscreen unless
// QT_QPA_PLATFORM names another platform; on Windows the driver's hooks and
// timer).
class GuiApplication {
public:
    GuiApplication(int& argc, char** argv);
    ~GuiApplication();
    GuiApplication(const GuiApplication&) = delete;
    GuiApplication& operator=(const GuiApplication&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// DoModal's result for a dialog that the test's code left open.
constexpr INT_PTR kLeftOpen = -2;

// Queues code to run inside the modal loop of the next dialog shown
// (nested dialogs take the following entries, in order of showing).
void OnNextDialog(std::function<void(HWND dialog)> action);
// DoModal with that code for the dialog.
INT_PTR RunModal(CDialog& dialog, std::function<void(HWND dialog)> action);
// Dialogs that were shown with no action queued, and real message boxes
// (no MessageBoxRecorder) that the harness closed, since the last call.
int TakeUnexpectedDialogCount();
// Visible top-level windows of the program (dialogs, boxes, menus).
int VisibleTopLevelWindows();

// Input, as a person gives it.
constexpr UINT kAlt = 1;
constexpr UINT kCtrl = 2;
constexpr UINT kShift = 4;
// Focuses the control and types the text key by key: ASCII as key clicks,
// any other character (CJK, a surrogate pair) as an input method delivers it.
void TypeText(HWND control, std::u16string_view text);
// A window's whole text, through GetWindowText.
std::u16string TextOf(HWND window);
// A key (VK_RETURN, VK_ESCAPE, VK_SPACE, VK_TAB, VK_F4, the arrows or
// 'A'..'Z') to the
// control, or for a dialog to its focused control; to the open popup menu
// when there is one.
void PressKey(HWND window, UINT vk, UINT modifiers = 0);
// A left click at the control's centre (for a link: on its text).
void Click(HWND control);
// A right click at a point of the dialog's client area.
void RightClick(HWND dialog, POINT clientPoint);
// The title bar's close box.
void ClickCloseBox(HWND dialog);

void ProcessEvents();
// Runs the event loop as the program does, sleeping between events, for
// that long (benchmarks: no busy polling beside the program's threads).
void RunEventLoopFor(int ms);
// Runs the event loop as the program does until condition holds, checked
// each time the loop has handled what came and is about to sleep (no
// polling: the end is seen as soon as it is there), or timeoutMs passed.
// Whether the condition holds.
bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs);
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// While one lives, input does not wait for the work it starts.
class AsyncInput {
public:
    AsyncInput();
    ~AsyncInput();
    AsyncInput(const AsyncInput&) = delete;
    AsyncInput& operator=(const AsyncInput&) = delete;
};
// Waits until no worker runs and what they posted has been handled;
// false when that did not happen within the time.
bool WaitForWorkers(int timeoutMs = 40000);
// Workers of AfxBeginThread still running (any thread may ask).
int RunningWorkers();

// A visible dialog of the program with that caption (e.g. a modeless one),
// or null.
HWND FindDialog(std::u16string_view caption);

// Paint events of the window and its controls so far (any part of it
// drawn counts), and a request to draw it again, as InvalidateRect asks.
int PaintCount(HWND window);
void Invalidate(HWND window);

// Drops files on the window, as a file manager's drag and drop does.
void DropFiles(HWND window, const std::vector<std::u16string>& paths);

// The open popup menu (e.g. the system menu).
bool IsPopupMenuOpen();
std::vector<std::u16string> PopupMenuTexts();  // separators as empty texts
// Clicks the open popup's entry with that command; false when none.
bool ChoosePopupMenuEntry(UINT command);

// What assistive technology reads as the control's name.
std::u16string AccessibleName(HWND control);
// What assistive technology is told about a control or a menu, through
// the toolkit's accessibility interfaces.
struct AccessibleNode {
    std::string role;                  // the toolkit's name: "Link", "PopupMenu", "MenuItem"...
    std::u16string name;               // what is read out
    std::u16string keys;               // key binding: mnemonic ("Alt+M") or shortcut ("Alt+F4")
    std::vector<std::string> actions;  // "Press", "SetFocus"...
    bool focused = false;              // has the focus (for a menu entry: the current one)
    std::vector<AccessibleNode> children;
};
// The node of a control or dialog, with its children down to depth levels.
AccessibleNode Accessible(HWND window, int depth = 1);
// The open popup menu's node and its entries; role empty when no menu is
// open.
AccessibleNode AccessiblePopupMenu();
// Its ancestors as assistive technology walks up from it, nearest first,
// as role and name ("Dialog 测试"), up to the application.
std::vector<std::string> AccessiblePopupMenuAncestors();
// Runs an action of the control's ("Press"), as assistive technology
// would; false when the control offers no such action.
bool DoAccessibleAction(HWND control, const std::string& action);
// The control's place in its dialog's client area, in pixels.
RECT ControlRect(HWND control);
// The background of a control as 0xRRGGBB (read-only edits wear the
// dialog's colour).
std::uint32_t BackgroundColour(HWND control);
// Whether the busy cursor is shown (CWaitCursor, or BeginWaitCursor over a
// window). Any thread may ask while a window shows it.
bool IsBusyCursorShown();

// A MessageBoxRecorder's answer as Enter gives it: each box's default
// button (MB_DEFBUTTONn), as the real box answers.
constexpr int kEnterAnswer = -1;

// The next real message box (no MessageBoxRecorder) gets that key (VK_RETURN,
// VK_SPACE, VK_ESCAPE), sent to its focused button as a person presses it;
// it is not counted as unexpected when the key answers it.
void PressKeyInNextMessageBox(UINT vk);

// Answers message boxes instead of showing them and keeps each call.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(int answer = IDOK);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;
    const std::vector<platform::MessageBoxCall>& Calls() const { return m_calls; }

private:
    std::vector<platform::MessageBoxCall> m_calls;
    platform::MessageBoxHandler m_previous;
};

// Answers file dialogs with a path (empty: Cancel) and keeps each call.
class FileDialogRecorder {
public:
    explicit FileDialogRecorder(std::u16string answer);
    ~FileDialogRecorder();
    FileDialogRecorder(const FileDialogRecorder&) = delete;
    FileDialogRecorder& operator=(const FileDialogRecorder&) = delete;
    const std::vector<platform::FileDialogCall>& Calls() const { return m_calls; }
    void SetAnswer(std::u16string answer) { m_answer = std::move(answer); }

private:
    std::vector<platform::FileDialogCall> m_calls;
    std::u16string m_answer;
    platform::FileDialogHandler m_previous;
};

// Keeps the URLs the program opens instead of starting a browser.
class UrlRecorder {
public:
    explicit UrlRecorder(bool succeed = true);
    ~UrlRecorder();
    UrlRecorder(const UrlRecorder&) = delete;
    UrlRecorder& operator=(const UrlRecorder&) = delete;
    const std::vector<std::u16string>& Urls() const { return m_urls; }

private:
    std::vector<std::u16string> m_urls;
    platform::UrlOpener m_previous;
};

// Keeps every DrawIcon call.
class DrawIconRecorder {
public:
    struct Call {
        HDC hdc;
        int x;
        int y;
        HICON icon;
    };
    DrawIconRecorder();
    ~DrawIconRecorder();
    DrawIconRecorder(const DrawIconRecorder&) = delete;
    DrawIconRecorder& operator=(const DrawIconRecorder&) = delete;
    const std::vector<Call>& Calls() const { return m_calls; }

private:
    std::vector<Call> m_calls;
};

}  // namespace kovra::testing
