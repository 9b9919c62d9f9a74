// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogTesting.h"

#include <QAbstractEventDispatcher>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QUrl>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <optional>

#include "DialogWindow.h"
#include "Handles.h"
#include "Window.h"
#include "Workers.h"

namespace kovra::testing {

namespace {

// Test actions, one taken per modal dialog shown, oldest first.
std::deque<std::function<void(HWND)>>& Actions() {
    static std::deque<std::function<void(HWND)>> actions;
    return actions;
}

// Number of live AsyncInput objects; any nonzero value stops input from waiting.
int& AsyncDepth() {
    static int depth = 0;
    return depth;
}

// Input waits for the work it started, unless an AsyncInput says not to.
void Settle() {
    // The result of WaitForWorkers is dropped: on a timeout, input simply returns.
    if (AsyncDepth() == 0) WaitForWorkers();
}

// Unexpected dialogs and boxes since TakeUnexpectedDialogCount last reset the count.
int& Unexpected() {
    static int count = 0;
    return count;
}

// Keys for the next real message boxes, in order of showing.
std::deque<UINT>& BoxKeys() {
    static std::deque<UINT> keys;
    return keys;
}

Qt::Key KeyFor(UINT vk);

// Runs as the hook when a dialog is shown. A modal dialog with an empty queue counts as
// unexpected. Otherwise the front action is moved out and popped before it runs, so dialogs it
// opens take the next entries. The dialog is looked up again afterwards because the action may
// have destroyed it.
void RunQueuedAction(HWND dialog) {
    auto* window = platform::DialogWindow::FromHandle(dialog);
    if (!window || !window->IsModal()) return;  // modeless dialogs are the test's own
    if (Actions().empty()) {
        ++Unexpected();
    } else {
        std::function<void(HWND)> action = std::move(Actions().front());
        Actions().pop_front();
        action(dialog);
    }
    // Whatever the action left open would wait for a person.
    if (platform::DialogWindow::FromHandle(dialog) && !window->Ended())
        EndDialog(dialog, kLeftOpen);
}

// Setting the same hook again is harmless, so callers install it freely.
void InstallHook() { platform::SetDialogShownHook(RunQueuedAction); }

// A modal window that is not one of the program's dialogs (a real message
// box, when no MessageBoxRecorder answers it) would wait for a person: it
// is counted as unexpected and closed as Esc or the close box would.
class UnexpectedBoxCloser final : public QObject {
public:
    // Reacts only to the Show of a modal top-level QDialog that is not one of the program's
    // DialogWidgets, and it never filters the event out. A key queued by PressKeyInNextMessageBox
    // is taken at show time, so keys go to boxes in the order they appear.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* box = qobject_cast<QDialog*>(watched);
        if (!box || !box->isWindow() || !box->isModal() ||
            dynamic_cast<platform::DialogWidget*>(box))
            return false;
        std::optional<UINT> key;
        if (!BoxKeys().empty()) {
            key = BoxKeys().front();
            BoxKeys().pop_front();
        }
        // From inside the box's own modal loop, which starts after the show.
        QTimer::singleShot(0, box, [box, key] {
            // A box already hidden is neither pressed nor counted.
            if (!box->isVisible()) return;  // the test's code answered it
            if (key) {
                // As a person's key reaches the box: at its focused button.
                QWidget* target = box->focusWidget() ? box->focusWidget() : box;
                QTest::keyClick(target, KeyFor(*key));
                // A key that answered the box means it is not counted as unexpected.
                if (!box->isVisible()) return;
            }
            ++Unexpected();
            // reject() ends the box when close() is refused.
            if (!box->close()) box->reject();  // a box with no Esc answer
        });
        return false;
    }
};

// Counts paint events per top-level window.
class PaintCounter final : public QObject {
public:
    // Counts are kept per top-level window, so a paint of any child counts for its dialog. Keys
    // are raw pointers, and the count of a destroyed window stays in the map.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto* w = qobject_cast<QWidget*>(watched)) ++m_counts[w->window()];
        }
        return false;
    }
    int Count(QWidget* window) const {
        const auto it = m_counts.find(window);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    std::map<QWidget*, int> m_counts;
};

// Set only while a GuiApplication lives; without one, PaintCount answers 0.
PaintCounter*& Painter() {
    static PaintCounter* counter = nullptr;
    return counter;
}

QWidget* WidgetOf(HWND window) { return IsWindow(window) ? window->Widget() : nullptr; }

// The widget that gets a key sent to this window: an open popup menu
// holds the keyboard, as it does for a person.
QWidget* KeyTarget(HWND window) {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    QWidget* w = WidgetOf(window);
    // For a dialog the key goes to its focused child; for a control, to the control itself.
    if (w && w->isWindow() && w->focusWidget()) return w->focusWidget();
    return w;
}

// Keys outside the listed ones and 'A'..'Z' map to Key_unknown. Example: 'C' gives Key_A + 2,
// which is Key_C.
Qt::Key KeyFor(UINT vk) {
    switch (vk) {
        case VK_RETURN:
            return Qt::Key_Return;
        case VK_ESCAPE:
            return Qt::Key_Escape;
        case VK_SPACE:
            return Qt::Key_Space;
        case VK_TAB:
            return Qt::Key_Tab;
        case VK_F4:
            return Qt::Key_F4;
        case VK_LEFT:
            return Qt::Key_Left;
        case VK_UP:
            return Qt::Key_Up;
        case VK_RIGHT:
            return Qt::Key_Right;
        case VK_DOWN:
            return Qt::Key_Down;
        default:
            if (vk >= 'A' && vk <= 'Z')
                return static_cast<Qt::Key>(Qt::Key_A + static_cast<int>(vk - 'A'));
            return Qt::Key_unknown;
    }
}

// Null when no popup is open or the popup is not a QMenu.
QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

}  // namespace

// The filters live as long as the Impl; the destructor removes them from the application before
// the members go.
struct GuiApplication::Impl {
    std::unique_ptr<QApplication> app;
    UnexpectedBoxCloser boxCloser;
    PaintCounter paintCounter;
};

GuiApplication::GuiApplication(int& argc, char** argv) : m_impl(std::make_unique<Impl>()) {
    // Offscreen is chosen only when the variable is unset or empty, and it must be set before the
    // QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    m_impl->app = std::make_unique<QApplication>(argc, argv);
    m_impl->app->installEventFilter(&m_impl->boxCloser);
    m_impl->app->installEventFilter(&m_impl->paintCounter);
    // The hook is installed here, so dialogs shown before any OnNextDialog are still counted and
    // ended.
    Painter() = &m_impl->paintCounter;
    InstallHook();
}

GuiApplication::~GuiApplication() {
    // Threads kept for workers end here, before exit ends the libraries
    // their jobs used (one still running ends by itself).
    platform::EndParkedThreads();
    // Clearing the hook means no later dialog runs RunQueuedAction.
    platform::SetDialogShownHook({});
    m_impl->app->removeEventFilter(&m_impl->boxCloser);
    m_impl->app->removeEventFilter(&m_impl->paintCounter);
    Painter() = nullptr;
}

void OnNextDialog(std::function<void(HWND)> action) {
    // The hook is set again in case it was cleared.
    InstallHook();
    Actions().push_back(std::move(action));
}

INT_PTR RunModal(CDialog& dialog, std::function<void(HWND)> action) {
    // The action is queued before DoModal, so the dialog finds it when it is shown.
    OnNextDialog(std::move(action));
    return dialog.DoModal();
}

int TakeUnexpectedDialogCount() { return std::exchange(Unexpected(), 0); }

int VisibleTopLevelWindows() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) count += w->isVisible() ? 1 : 0;
    return count;
}

std::u16string TextOf(HWND window) {
    // The buffer has one more unit than the text, for the terminator, and is then cut to the units
    // copied. Example: "abc" gives length 3, a buffer of 4, GetWindowTextW returns 3, and the
    // result is "abc". A dead handle gives a buffer of 1 cut to 0.
    std::u16string buffer(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
    buffer.resize(static_cast<std::size_t>(
        GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()))));
    return buffer;
}

void TypeText(HWND control, std::u16string_view text) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    // The focus is set first, so the keys reach the control as a person's would.
    w->setFocus(Qt::OtherFocusReason);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit < 0x80) {
            QTest::keyClick(w, static_cast<char>(unit));
            continue;
        }
        // No key types it: an input method delivers the character as text
        // on an unknown key, a surrogate pair as one character.
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                          QChar::isLowSurrogate(text[i + 1]);
        // A lone surrogate, or a high surrogate at the end, is sent as a single unit.
        const QString character = platform::ToQString(text.substr(i, pair ? 2 : 1));
        if (pair) ++i;
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, character, Qt::NoModifier);
    }
}

void PressKey(HWND window, UINT vk, UINT modifiers) {
    QWidget* target = KeyTarget(window);
    if (!target) return;
    // Each modifier bit maps to its Qt modifier; the key then goes to the target, and Settle waits
    // for any work it started.
    Qt::KeyboardModifiers mods;
    if (modifiers & kAlt) mods |= Qt::AltModifier;
    if (modifiers & kCtrl) mods |= Qt::ControlModifier;
    if (modifiers & kShift) mods |= Qt::ShiftModifier;
    QTest::keyClick(target, KeyFor(vk), mods);
    Settle();
}

void Click(HWND control) {
    QWidget* w = WidgetOf(control);
    if (!w) return;
    // The default point is the widget's centre. For a rich-text label, the point moves onto the
    // visible text of the first anchor.
    QPoint at = w->rect().center();
    if (auto* label = qobject_cast<QLabel*>(w); label && label->textFormat() == Qt::RichText) {
        // On the first anchor's text, which may start after plain text.
        const QString html = label->text();
        const qsizetype open = html.indexOf(QLatin1String("<a "));
        // textStart lies just past the '>' of the opening tag, and the search for the closing tag
        // starts there. Example: in "Visit <a href=x>site</a>", open is 6, textStart 16 and close
        // 20; before is "Visit " and anchor is "site", so x is the width of "Visit " plus half the
        // width of "site", and y is half the line height.
        const qsizetype textStart = open < 0 ? -1 : html.indexOf(u'>', open) + 1;
        const qsizetype close = open < 0 ? -1 : html.indexOf(QLatin1String("</a>"), textStart);
        // With no anchor, or an empty one, the point stays at the centre.
        if (close > textStart) {
            const QFontMetrics fm = label->fontMetrics();
            const QString before = QTextDocumentFragment::fromHtml(html.left(open)).toPlainText();
            const QString anchor =
                QTextDocumentFragment::fromHtml(html.mid(textStart, close - textStart))
                    .toPlainText();
            at = QPoint(fm.horizontalAdvance(before) + fm.horizontalAdvance(anchor) / 2,
                        fm.height() / 2);
        }
    }
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
    Settle();
}

void RightClick(HWND dialog, POINT clientPoint) {
    QWidget* w = WidgetOf(dialog);
    if (!w) return;
    const QPoint pos(clientPoint.x, clientPoint.y);
    // The event goes straight to the deepest child at the point, or to the dialog. Its local
    // position is mapped into that child, and its global position is taken from the dialog. Unlike
    // Click, it does not wait for workers afterwards.
    QWidget* target = w->childAt(pos);
    if (!target) target = w;
    QContextMenuEvent event(QContextMenuEvent::Mouse, target->mapFrom(w, pos), w->mapToGlobal(pos));
    QApplication::sendEvent(target, &event);
}

void ClickCloseBox(HWND dialog) {
    // close() runs the widget's close event, as the title bar's box does.
    if (QWidget* w = WidgetOf(dialog)) w->close();
}

void ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// aboutToBlock fires each time the dispatcher is about to sleep, and the condition is checked
// there until it holds. The loop quits on the condition or on the timeout; a negative timeout
// counts as 0. The final check catches a condition that became true as the time ran out.
bool RunEventLoopUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    QEventLoop loop;
    bool met = false;
    const QMetaObject::Connection check = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
            if (!met && condition()) {
                met = true;
                loop.quit();
            }
        });
    QTimer::singleShot(std::max(timeoutMs, 0), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(check);
    return met || condition();
}

// This one polls: each round handles events for up to 10 ms, then posted events, then checks
// again. The condition is checked before the deadline, so a condition that holds at expiry still
// answers true.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

AsyncInput::AsyncInput() { ++AsyncDepth(); }
AsyncInput::~AsyncInput() { --AsyncDepth(); }

int RunningWorkers() { return platform::RunningThreadCount(); }

// Idle means no thread runs and no posted message is pending. It is checked only after posted
// events are flushed and events are processed, so work started by handling them is seen. Between
// rounds the loop waits briefly for threads.
bool WaitForWorkers(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    auto idle = [] {
        return platform::RunningThreadCount() == 0 && platform::PendingMessageCount() == 0;
    };
    for (;;) {
        // Handling what a worker posted may start another worker (the next
        // lookup of a batch), which may end and post before it is seen.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (idle()) return true;
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::WaitForThreads(5);
    }
}

HWND FindDialog(std::u16string_view caption) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The caption must match exactly; the first visible window with a record is returned.
        if (!w->isVisible() || w->windowTitle() != platform::ToQString(caption)) continue;
        if (HWND h = platform::WindowFromWidget(w)) return h;
    }
    return nullptr;
}

int PaintCount(HWND window) {
    QWidget* w = WidgetOf(window);
    // Counts for the control's top-level window, since paints are kept per window.
    return w && Painter() ? Painter()->Count(w->window()) : 0;
}

void Invalidate(HWND window) {
    if (QWidget* w = WidgetOf(window)) w->update();
}

void DropFiles(HWND window, const std::vector<std::u16string>& paths) {
    QWidget* w = WidgetOf(window);
    if (!w) return;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const auto& p : paths) urls << QUrl::fromLocalFile(platform::ToQString(p));
    data->setUrls(urls);
    const QPointF at = QRectF(w->rect()).center();
    // The drop is sent only when the widget accepted the drag enter. Both events are sent
    // synchronously, so the data can be deleted once they return.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &enter);
    if (enter.isAccepted()) {
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &drop);
    }
    delete data;
    Settle();
}

bool IsPopupMenuOpen() { return OpenPopup() != nullptr; }

std::vector<std::u16string> PopupMenuTexts() {
    std::vector<std::u16string> texts;
    if (QMenu* menu = OpenPopup()) {
        for (QAction* a : menu->actions()) {
            // As the menu entry was written: the shortcut after a tab.
            QString text = a->text();
            // A separator is returned as an empty text whatever its text holds.
            if (!a->shortcut().isEmpty()) text += u'\t' + a->shortcut().toString();
            texts.push_back(a->isSeparator() ? u"" : platform::FromQString(text));
        }
    }
    return texts;
}

bool ChoosePopupMenuEntry(UINT command) {
    QMenu* menu = OpenPopup();
    if (!menu) return false;
    for (QAction* a : menu->actions()) {
        // The command is matched against each action's data read as quint64.
        if (a->isSeparator() || a->data().value<quint64>() != command) continue;
        const QRect where = menu->actionGeometry(a);
        // A visible menu with a valid place for the entry gets a real mouse click; otherwise the
        // action is triggered directly. Either way a found entry answers true.
        if (where.isValid() && menu->isVisible())
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where.center());
        else
            a->trigger();
        return true;
    }
    return false;
}

std::u16string AccessibleName(HWND control) {
    QWidget* w = WidgetOf(control);
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return iface ? platform::FromQString(iface->text(QAccessible::Name)) : std::u16string();
}

namespace {

// An invalid or null interface gives an empty node. The role name comes from the QAccessible::Role
// enum, with unlisted values given as numbers. depth counts levels of children, so 0 gives none.
AccessibleNode NodeOf(QAccessibleInterface* iface, int depth) {
    AccessibleNode node;
    if (!iface || !iface->isValid()) return node;
    const char* role = QMetaEnum::fromType<QAccessible::Role>().valueToKey(iface->role());
    node.role = role ? role : std::to_string(iface->role());
    node.name = platform::FromQString(iface->text(QAccessible::Name));
    node.keys = platform::FromQString(iface->text(QAccessible::Accelerator));
    if (QAccessibleActionInterface* actions = iface->actionInterface()) {
        for (const QString& a : actions->actionNames()) node.actions.push_back(a.toStdString());
    }
    node.focused = iface->state().focused;
    if (depth > 0) {
        for (int i = 0; i < iface->childCount(); ++i)
            node.children.push_back(NodeOf(iface->child(i), depth - 1));
    }
    return node;
}

}  // namespace

AccessibleNode Accessible(HWND window, int depth) {
    QWidget* w = WidgetOf(window);
    return NodeOf(w ? QAccessible::queryAccessibleInterface(w) : nullptr, depth);
}

AccessibleNode AccessiblePopupMenu() {
    QMenu* menu = OpenPopup();
    return NodeOf(menu ? QAccessible::queryAccessibleInterface(menu) : nullptr, 1);
}

std::vector<std::string> AccessiblePopupMenuAncestors() {
    std::vector<std::string> ancestors;
    QMenu* menu = OpenPopup();
    QAccessibleInterface* iface = menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    // Walks up at most 16 parents and stops at the application or when no parent is left. Each
    // entry is the role, followed by a space and the name when the name is not empty.
    for (int guard = 0; iface && guard < 16; ++guard) {
        iface = iface->parent();
        if (!iface) break;
        const AccessibleNode node = NodeOf(iface, 0);
        // The name passes through QString to reach std::string as UTF-8.
        const std::string name = platform::ToQString(node.name).toStdString();
        ancestors.push_back(name.empty() ? node.role : node.role + " " + name);
        if (iface->role() == QAccessible::Application) break;
    }
    return ancestors;
}

bool DoAccessibleAction(HWND control, const std::string& action) {
    QWidget* w = WidgetOf(control);
    QAccessibleInterface* iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    const QString name = QString::fromStdString(action);
    // Only an action that the control lists is run.
    if (!actions || !actions->actionNames().contains(name)) return false;
    actions->doAction(name);
    return true;
}

RECT ControlRect(HWND control) {
    QWidget* w = WidgetOf(control);
    if (!w) return RECT{0, 0, 0, 0};
    // The geometry is relative to the parent widget, with right and bottom at left + width and top
    // + height.
    const QRect g = w->geometry();
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

std::uint32_t BackgroundColour(HWND control) {
    QWidget* w = WidgetOf(control);
    // Scroll areas (edits, lists) paint their background in the viewport, so the viewport's
    // palette is read. The mask drops alpha and keeps 0xRRGGBB.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) w = area->viewport();
    return w ? (w->palette().color(w->backgroundRole()).rgb() & 0xFFFFFFu) : 0;
}

bool IsBusyCursorShown() {
    // Either a window's wait cursor or an application override cursor with the wait shape counts
    // as busy.
    if (platform::BusyWindowCount() > 0) return true;
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

void PressKeyInNextMessageBox(UINT vk) { BoxKeys().push_back(vk); }

DrawIconRecorder::DrawIconRecorder() {
    // Every DrawIcon call is appended as it is made; the destructor clears the observer.
    platform::SetDrawIconObserver([this](HDC hdc, int x, int y, HICON icon) {
        m_calls.push_back({hdc, x, y, icon});
    });
}

DrawIconRecorder::~DrawIconRecorder() { platform::SetDrawIconObserver({}); }

}  // namespace kovra::testing
