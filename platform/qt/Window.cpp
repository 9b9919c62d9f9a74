// SPDX-License-Identifier: GPL-3.0-or-later
#include "Window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unordered_set>

#include "CWnd.h"
#include "DialogWindow.h"
#include "Handles.h"

namespace {

// Name of the dynamic property that Bind sets on a widget to carry its record's address as an
// integer; WindowFromWidget reads it back.
const char* const kHwndProperty = "kovraHwnd";

// Number of records whose m_busy is set: BeginWaitCursor raises it, ClearBusy lowers it, and
// BusyWindowCount reads it. It is atomic so that any thread may ask.
std::atomic<int> g_busyWindows{0};

// Lowers the count only for a record that is still marked busy, so the second call (Destroying,
// then the destructor) leaves the count alone.
void ClearBusy(HWND hWnd) {
    if (!hWnd->m_busy) return;
    hWnd->m_busy = false;
    --g_busyWindows;
}

// The set of live records: the constructor inserts into it, and Destroying and the destructor
// erase from it. It is allocated and never deleted so that records destroyed during static
// teardown still find it.
std::unordered_set<HWND>& LiveWindows() {
    static auto* windows = new std::unordered_set<HWND>;  // outlives every window
    return *windows;
}

}  // namespace

namespace kovra::platform {

// Walks up from the widget through its parents and stops at the first one that carries the
// property, so a control's inner child widget maps to the control's record. The address is checked
// against the live set before it is used, so a widget whose record is gone gives null; the walk
// does not go on past that first tagged ancestor.
HWND WindowFromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kHwndProperty);
        if (v.isValid()) {
            auto h = reinterpret_cast<HWND>(v.value<quintptr>());
            return LiveWindows().contains(h) ? h : nullptr;
        }
    }
    return nullptr;
}

int BusyWindowCount() { return g_busyWindows.load(); }

// QChar and char16_t are both 16-bit code units, so the text is taken unit for unit with no
// conversion, and surrogate pairs stay intact.
QString ToQString(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

// size() counts UTF-16 units, which is the length of the utf16() data.
std::u16string FromQString(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

std::u16string_view TextAt(LPCWSTR p) { return p ? std::u16string_view(p) : std::u16string_view(); }

}  // namespace kovra::platform

using namespace kovra::platform;

// The record is registered as live at once, so IsWindow holds from construction on.
HWND__::HWND__(HWND parent, int id, DWORD style, DWORD exStyle)
    : m_parent(parent), m_id(id), m_style(style), m_exStyle(exStyle) {
    LiveWindows().insert(this);
}

// Destroying may already have done both steps; each is a no-op the second time.
HWND__::~HWND__() {
    ClearBusy(this);
    LiveWindows().erase(this);
}

// The widget is held through a QPointer, so Widget() turns null once Qt deletes it.
void HWND__::Bind(QWidget* widget) {
    m_widget = widget;
    widget->setProperty(kHwndProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
}

// Both links to CWnd objects are broken first, so neither the attached object nor the wrapper
// keeps this handle. Once the record is out of the live set, every API call on it fails. Clearing
// m_timers stops each timer through TimerDeleter and queues its deletion.
void HWND__::Destroying() {
    if (m_wnd) {
        m_wnd->m_hWnd = nullptr;
        m_wnd = nullptr;
    }
    if (m_wrapper) m_wrapper->m_hWnd = nullptr;
    ClearBusy(this);
    LiveWindows().erase(this);
    m_timers.clear();
}

// The base keeps text in m_plainText; kinds with a text widget override Text and SetText.
std::u16string HWND__::Text() const { return FromQString(m_plainText); }

void HWND__::SetText(std::u16string_view text) { m_plainText = ToQString(text); }

// Text, SetText and Text are virtual, so a kind that overrides them gets these three messages
// routed to its own widget. Any other message answers 0.
LRESULT HWND__::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            SetText(TextAt(reinterpret_cast<LPCWSTR>(lParam)));
            return TRUE;
        case WM_GETTEXT: {
            // Capacity n: at most n - 1 units and the terminator.
            const auto capacity = static_cast<std::size_t>(wParam);
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            // With zero capacity nothing is written, not even the terminator.
            if (capacity == 0 || !buffer) return 0;
            const std::u16string text = Text();
            // Example: text "hello" (5 units) and capacity 4 give n = min(5, 3) = 3, so "hel" and
            // a terminator at buffer[3] are written, and the result is 3.
            const std::size_t n = std::min(text.size(), capacity - 1);
            std::copy_n(text.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Text().size());
        default:
            return 0;
    }
}

// The product is formed in 64 bits, so it cannot overflow before the division.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // Rounds half away from zero, as Windows does.
    const long long product = static_cast<long long>(number) * numerator;
    long long q = product / denominator;
    const long long r = product % denominator;
    // Example: MulDiv(5, 1, 2) gives product 5, q 2 and r 1; 1*2 >= 2, so q becomes 3. MulDiv(-5,
    // 1, 2) gives q -2 and r -1; the signs differ, so q becomes -3.
    if (std::llabs(r) * 2 >= std::llabs(static_cast<long long>(denominator))) {
        q += ((product < 0) != (denominator < 0)) ? -1 : 1;
    }
    // A result outside the int range answers -1, the same as a zero denominator.
    if (q > INT32_MAX || q < INT32_MIN) return -1;
    return static_cast<int>(q);
}

// Membership in the live set means that a handle to a destroyed record answers FALSE without being
// dereferenced.
BOOL IsWindow(HWND hWnd) { return hWnd && LiveWindows().contains(hWnd); }

// Only callback-less timers with a nonzero id are made; any other request answers 0. Calling again
// with an id already in use restarts the same QTimer with the new interval and does not connect it
// twice.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    if (!IsWindow(hWnd) || lpTimerFunc || nIDEvent == 0) return 0;
    auto& timer = hWnd->m_timers[nIDEvent];
    if (!timer) {
        timer.reset(new QTimer);
        QTimer* self = timer.get();
        // Only while it is this window's timer of that id: not once killed
        // (or its window gone), nor for a later timer of the same id.
        QObject::connect(self, &QTimer::timeout, self, [hWnd, nIDEvent, self] {
            if (!IsWindow(hWnd)) return;
            const auto it = hWnd->m_timers.find(nIDEvent);
            if (it != hWnd->m_timers.end() && it->second.get() == self)
                SendMessageW(hWnd, WM_TIMER, nIDEvent, 0);
        });
    }
    // QTimer::start takes an int, so an interval above that range is clamped to 0x7FFFFFFF ms.
    timer->start(static_cast<int>(std::min<UINT>(uElapse, 0x7FFFFFFF)));
    return nIDEvent;
}

// Erasing runs TimerDeleter: the timer stops at once and is deleted later, so a KillTimer from
// inside its own WM_TIMER handling leaves the emitting object alive. FALSE when no timer had that
// id.
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    if (!IsWindow(hWnd)) return FALSE;
    return hWnd->m_timers.erase(uIDEvent) ? TRUE : FALSE;
}

// An attached CWnd gets the message through its WindowProc; otherwise the record's class default
// handles it. A dead handle answers 0.
LRESULT SendMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hWnd)) return 0;
    if (hWnd->m_wnd) return hWnd->m_wnd->WindowProc(msg, wParam, lParam);
    return hWnd->DefProc(msg, wParam, lParam);
}

// Only a dialog's handle resolves; any other handle, or an unknown id, gives null.
HWND GetDlgItem(HWND hDlg, int id) {
    DialogWindow* dialog = DialogWindow::FromHandle(hDlg);
    return dialog ? dialog->Child(id) : nullptr;
}

int GetDlgCtrlID(HWND hWnd) { return IsWindow(hWnd) ? hWnd->m_id : 0; }

HWND GetParent(HWND hWnd) { return IsWindow(hWnd) ? hWnd->m_parent : nullptr; }

// Only the three stored fields are answered; any other index gives 0.
LONG GetWindowLongW(HWND hWnd, int index) {
    if (!IsWindow(hWnd)) return 0;
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG>(hWnd->m_style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(hWnd->m_exStyle);
        case GWL_ID:
            return hWnd->m_id;
        default:
            return 0;
    }
}

// Passes on WM_SETTEXT's result: TRUE from DefProc, 0 for a dead handle.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR text) {
    return static_cast<BOOL>(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

// maxCount becomes WM_GETTEXT's capacity; the result counts the units copied, without the
// terminator.
int GetWindowTextW(HWND hWnd, LPWSTR buffer, int maxCount) {
    if (maxCount <= 0 || !buffer) return 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                         reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND hWnd) {
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// A focus widget with no tagged ancestor, or with a dead record, gives null here without trying
// the dialog path.
HWND GetFocus() {
    if (QWidget* focus = QApplication::focusWidget()) return WindowFromWidget(focus);
    // No active window (e.g. the offscreen platform before activation):
    // the control that has the focus inside the active dialog.
    if (DialogWindow* dialog = DialogWindow::ActiveModal()) {
        if (QWidget* w = dialog->Widget(); w && w->focusWidget())
            return WindowFromWidget(w->focusWidget());
    }
    return nullptr;
}

// The previous focus is returned even when hWnd cannot take the focus.
HWND SetFocus(HWND hWnd) {
    HWND previous = GetFocus();
    if (IsWindow(hWnd) && hWnd->Widget()) hWnd->Widget()->setFocus(Qt::OtherFocusReason);
    return previous;
}

// WS_DISABLED in m_style is kept in step with the widget, so GWL_STYLE reflects it. The result is
// whether the window was disabled before the call.
BOOL EnableWindow(HWND hWnd, BOOL enable) {
    if (!IsWindow(hWnd) || !hWnd->Widget()) return FALSE;
    const bool wasDisabled = !hWnd->Widget()->isEnabled();
    hWnd->Widget()->setEnabled(enable != FALSE);
    if (enable)
        hWnd->m_style &= ~WS_DISABLED;
    else
        hWnd->m_style |= WS_DISABLED;
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
    return IsWindow(hWnd) && hWnd->Widget() && hWnd->Widget()->isEnabled() ? TRUE : FALSE;
}

// The result is whether the widget was visible before the call. Minimizing acts only on a
// top-level widget; for a child the style is still marked visible, but the child is not shown. Any
// other command just shows the widget.
BOOL ShowWindow(HWND hWnd, int cmdShow) {
    if (!IsWindow(hWnd) || !hWnd->Widget()) return FALSE;
    QWidget* w = hWnd->Widget();
    const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
    switch (cmdShow) {
        case SW_HIDE:
            w->hide();
            hWnd->m_style &= ~WS_VISIBLE;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            if (w->isWindow()) w->showMinimized();
            hWnd->m_style |= WS_VISIBLE;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
            if (w->isWindow())
                w->showNormal();
            else
                w->show();
            hWnd->m_style |= WS_VISIBLE;
            break;
        default:
            w->show();
            hWnd->m_style |= WS_VISIBLE;
            break;
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND hWnd) {
    return IsWindow(hWnd) && hWnd->Widget() && hWnd->Widget()->isVisible() ? TRUE : FALSE;
}

// Only top-level widgets can be minimized, so a child always answers FALSE.
BOOL IsIconic(HWND hWnd) {
    if (!IsWindow(hWnd) || !hWnd->Widget() || !hWnd->Widget()->isWindow()) return FALSE;
    return hWnd->Widget()->isMinimized() ? TRUE : FALSE;
}

// The client rectangle starts at 0,0 and has the widget's size.
BOOL GetClientRect(HWND hWnd, LPRECT rect) {
    if (!rect || !IsWindow(hWnd) || !hWnd->Widget()) return FALSE;
    const QSize s = hWnd->Widget()->size();
    *rect = RECT{0, 0, s.width(), s.height()};
    return TRUE;
}

// The rectangle is in screen coordinates, through mapToGlobal.
BOOL GetWindowRect(HWND hWnd, LPRECT rect) {
    if (!rect || !IsWindow(hWnd) || !hWnd->Widget()) return FALSE;
    QWidget* w = hWnd->Widget();
    const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
    *rect = RECT{topLeft.x(), topLeft.y(), topLeft.x() + w->width(), topLeft.y() + w->height()};
    return TRUE;
}

// Negative sizes are clamped to zero before either path.
BOOL MoveWindow(HWND hWnd, int x, int y, int width, int height, BOOL repaint) {
    if (!IsWindow(hWnd) || !hWnd->Widget()) return FALSE;
    QWidget* w = hWnd->Widget();
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (w->isWindow()) {
        // Dialogs have a fixed size unless the program sets another.
        w->setFixedSize(width, height);
        w->move(x, y);
    } else {
        w->setGeometry(x, y, width, height);
    }
    if (repaint) w->update();
    return TRUE;
}

// Points go from the client coordinates of "from" to those of "to" by way of screen coordinates. A
// null or dead handle stands for the screen and adds no offset. Example: with "from" at screen
// (100,50) and "to" at (30,20), the offset is (70,30); each point moves by it, and the result
// packs 70 and 30 into the low and high words.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    QPoint offset(0, 0);
    if (IsWindow(from) && from->Widget()) offset += from->Widget()->mapToGlobal(QPoint(0, 0));
    if (IsWindow(to) && to->Widget()) offset -= to->Widget()->mapToGlobal(QPoint(0, 0));
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += offset.x();
        points[i].y += offset.y();
    }
    return MAKELONG(static_cast<WORD>(offset.x()), static_cast<WORD>(offset.y()));
}

// Icon sizes are fixed. Screen sizes come from the primary screen's geometry, and are 0 without a
// GUI application or a screen. Any other index gives 0.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        case SM_CXSCREEN:
        case SM_CYSCREEN: {
            QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
            if (!screen) return 0;
            return index == SM_CXSCREEN ? screen->geometry().width() : screen->geometry().height();
        }
        default:
            return 0;
    }
}

// Does nothing for a dead window or one that is already busy, so nested calls count the window
// once and a single EndWaitCursor undoes them.
void CWnd::BeginWaitCursor() {
    if (!IsWindow(m_hWnd) || m_hWnd->m_busy) return;
    m_hWnd->m_busy = true;
    ++g_busyWindows;
    // On the window, not the application: the pointer is an arrow over
    // every other window, and edits keep their text cursor.
    if (QWidget* w = m_hWnd->Widget()) w->setCursor(Qt::WaitCursor);
}

// ClearBusy lowers the shared count before the cursor is reset.
void CWnd::EndWaitCursor() {
    if (!IsWindow(m_hWnd) || !m_hWnd->m_busy) return;
    ClearBusy(m_hWnd);
    if (QWidget* w = m_hWnd->Widget()) w->unsetCursor();
}
