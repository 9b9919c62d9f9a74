// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMenuBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "CWnd.h"
#include "Controls.h"
#include "Handles.h"
#include "ShellApi.h"

namespace kovra::platform {

namespace {

std::vector<std::unique_ptr<DialogWindow>>& TopLevels() {
    // Never destroyed: a dialog left open at exit must not outlive Qt.
    static auto* windows = new std::vector<std::unique_ptr<DialogWindow>>;
    return *windows;
}

std::vector<DialogWindow*>& ModalStack() {
    static std::vector<DialogWindow*> stack;
    return stack;
}

// The Windows faces that stand for "the system's dialog font".
bool IsWindowsUiFace(const QString& face) {
    static const char* const faces[] = {"MS Shell Dlg",
                                        "MS Shell Dlg 2",
                                        "MS Sans Serif",
                                        "Microsoft Sans Serif",
                                        "Tahoma",
                                        "Segoe UI",
                                        "System",
                                        "SimSun",
                                        "NSimSun",
                                        "Microsoft YaHei",
                                        "Microsoft YaHei UI",
                                        "宋体",
                                        "微软雅黑"};
    return std::any_of(std::begin(faces), std::end(faces), [&](const char* f) {
        return face.compare(QString::fromUtf8(f), Qt::CaseInsensitive) == 0;
    });
}

// Sans-serif faces for Simplified Chinese, best first, so that Han
// characters take their PRC forms whatever the locale. Given to Qt as the
// font's further families: Qt takes the first installed one for glyphs the
// UI face lacks when it matches the font, so nothing here asks for the list
// of installed fonts.
const QStringList& ChineseFamilies() {
    static const QStringList families{
        QStringLiteral("Noto Sans CJK SC"),   QStringLiteral("Source Han Sans SC"),
        QStringLiteral("Source Han Sans CN"), QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Droid Sans Fallback")};
    return families;
}

QKeyCombination KeyOf(const QKeyEvent* e) { return e->keyCombination(); }

bool IsEnter(const QKeyEvent* e) {
    const auto mods = e->modifiers() & ~Qt::KeypadModifier;
    return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

bool IsAltSpace(const QKeyEvent* e) {
    return KeyOf(e) == QKeyCombination(Qt::AltModifier, Qt::Key_Space);
}

bool IsEscape(const QKeyEvent* e) {
    return e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier;
}

// Where assistive technology finds the system menu, as Windows presents
// it: a menu bar of the window whose one entry, "系统", holds the menu.
// Qt leaves popup menus out of the tree of windows it shows screen readers,
// so without it the open menu would have no place there. Never shown.
class SystemMenuBar final : public QMenuBar {
public:
    explicit SystemMenuBar(QWidget* dialog) : QMenuBar(dialog) {
        setObjectName(QStringLiteral("systemMenuBar"));
        setNativeMenuBar(false);  // not the desktop's global menu either
        hide();
    }
    // A bar that is never shown takes no Alt key from the dialog.
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

}  // namespace

QFont DialogFont(const DialogTemplate& tmpl) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QStringList families{font.family()};
    if (tmpl.style & DS_SETFONT) {
        // A face of the template's own leads; where it is not installed Qt
        // passes on to the desktop's UI face, so nothing is looked up here.
        const QString face = ToQString(TextAt(tmpl.typeface));
        if (!face.isEmpty() && !IsWindowsUiFace(face)) families.prepend(face);
        if (tmpl.pointSize > 0) font.setPointSize(tmpl.pointSize);
        if (tmpl.weight >= 600) font.setWeight(QFont::Bold);
        font.setItalic(tmpl.italic != 0);
    }
    font.setFamilies(families + ChineseFamilies());
    return font;
}

DialogWindow::DialogWindow(const DialogTemplate& tmpl, HWND owner)
    : HWND__(owner, 0, tmpl.style, tmpl.exStyle) {
    QWidget* ownerWidget = IsWindow(owner) ? owner->Widget() : nullptr;
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((tmpl.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;

    auto* widget = new DialogWidget(*this, ownerWidget, flags);
    Bind(widget);
    widget->setWindowTitle(ToQString(TextAt(tmpl.caption)));
    widget->setFont(DialogFont(tmpl));

    // Windows' dialog base units: the average width of the 52 letters,
    // rounded, and the font's height (here including the CJK fallback's).
    const QFontMetrics fm(widget->font());
    const int alphabet = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = std::max(1, (alphabet / 26 + 1) / 2);
    m_baseY = std::max(1, fm.height());

    widget->setFixedSize(ToPixelsX(tmpl.cx), ToPixelsY(tmpl.cy));
    CreateControls(tmpl);
    if (tmpl.style & WS_DISABLED) widget->setEnabled(false);
}

HWND CreateDialogWindow(const DialogTemplate& tmpl, HWND owner) {
    OpenMessageQueue();
    TopLevels().push_back(std::make_unique<DialogWindow>(tmpl, owner));
    return TopLevels().back().get();
}

DialogWindow::~DialogWindow() {
    for (auto& child : m_children) child->Destroying();
    // The widgets go first, while the records their signals reach still exist.
    delete Widget();
    m_children.clear();
}

void DialogWindow::Destroying() {
    for (auto& child : m_children) child->Destroying();
    HWND__::Destroying();
}

DialogWidget* DialogWindow::Dialog() const { return static_cast<DialogWidget*>(Widget()); }

DialogWindow* DialogWindow::FromHandle(HWND hWnd) {
    return IsWindow(hWnd) ? dynamic_cast<DialogWindow*>(hWnd) : nullptr;
}

DialogWindow* DialogWindow::ActiveModal() {
    return ModalStack().empty() ? nullptr : ModalStack().back();
}

HWND DialogWindow::Child(int id) const {
    for (const auto& child : m_children) {
        if (child->m_id == id) return child.get();
    }
    return nullptr;
}

int DialogWindow::ToPixelsX(int units) const { return MulDiv(units, m_baseX, 4); }
int DialogWindow::ToPixelsY(int units) const { return MulDiv(units, m_baseY, 8); }

void DialogWindow::CreateControls(const DialogTemplate& tmpl) {
    for (const DialogItem& item : tmpl.items) {
        auto control = CreateControl(*this, item);
        QWidget* w = control->Widget();
        w->setGeometry(ToPixelsX(item.x), ToPixelsY(item.y), ToPixelsX(item.cx),
                       ToPixelsY(item.cy));
        w->setVisible((item.style & WS_VISIBLE) != 0);
        w->setEnabled((item.style & WS_DISABLED) == 0);
        w->installEventFilter(Dialog());
        if (item.windowClass && std::u16string_view(item.windowClass) == u"Button" &&
            (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            m_defId = item.id;
        }
        m_children.push_back(std::move(control));
    }

    // Template order is tab order.
    QWidget* previous = nullptr;
    for (const auto& child : m_children) {
        if (!(child->m_style & WS_TABSTOP)) continue;
        if (previous) QWidget::setTabOrder(previous, child->Widget());
        previous = child->Widget();
    }

    // A static's mnemonic moves the focus to the control after it.
    for (std::size_t i = 0; i + 1 < m_children.size(); ++i) {
        auto* label = dynamic_cast<StaticWindow*>(m_children[i].get());
        if (label && label->IsText() && !(label->m_style & SS_NOPREFIX) &&
            label->Text().find(u'&') != std::u16string::npos) {
            label->Label()->setBuddy(m_children[i + 1]->Widget());
        }
    }

    PlanStaticTextFits();
    NameEditsForAssistiveTech(tmpl);
}

void DialogWindow::PlanStaticTextFits() {
    // Templates are laid out for the fonts of the system they were drawn
    // on; a label whose text runs a little wider here grows into free space
    // to its right rather than being cut. What each label may grow into is
    // taken now, from the template; its text is measured at the window's
    // first exposure (FitStaticTexts).
    const int dialogWidth = Widget()->width();
    for (const auto& child : m_children) {
        auto* label = dynamic_cast<StaticWindow*>(child.get());
        if (!label || !label->IsText()) continue;
        const DWORD type = label->m_style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_LEFTNOWORDWRAP) continue;
        QLabel* q = label->Label();
        const QRect r = q->geometry();
        int limit = dialogWidth;
        for (const auto& other : m_children) {
            if (other.get() == child.get() || !other->Widget()) continue;
            const QRect o = other->Widget()->geometry();
            if (o.top() <= r.bottom() && o.bottom() >= r.top() && o.left() > r.right()) {
                limit = std::min(limit, o.left() - 1);
            }
        }
        if (limit - r.left() <= r.width()) continue;  // no room to grow into
        m_textFits.push_back({q, label->ShownText(), q->font(), r.size(), limit - r.left()});
    }
}

void DialogWindow::FitStaticTexts() {
    // Measuring the texts loads the glyphs of their fonts (the CJK
    // fallback's for Chinese labels): done once the window is mapped, as Qt
    // does for its own widgets at their first paint, and before that paint,
    // so the first picture is the final one.
    for (const TextFit& fit : std::exchange(m_textFits, {})) {
        // A label resized meanwhile keeps the size it was given.
        if (!fit.label || fit.label->size() != fit.size) continue;
        const int needed = QFontMetrics(fit.font).horizontalAdvance(fit.text) + 1;
        const int width = std::min(needed, fit.room);
        if (width > fit.size.width()) fit.label->resize(width, fit.size.height());
    }
}

void DialogWindow::NameEditsForAssistiveTech(const DialogTemplate& tmpl) {
    for (std::size_t i = 0; i < m_children.size() && i < tmpl.items.size(); ++i) {
        HWND__* child = m_children[i].get();
        if (tmpl.items[i].accessibleName) {
            child->Widget()->setAccessibleName(ToQString(tmpl.items[i].accessibleName));
            continue;
        }
        if (!dynamic_cast<EditWindow*>(child)) continue;
        // The label standing left of the field on its line; else, as
        // Windows does, the static text just before it in the template.
        const QRect field = child->Widget()->geometry();
        StaticWindow* best = nullptr;
        int bestGap = INT_MAX;
        for (const auto& other : m_children) {
            auto* label = dynamic_cast<StaticWindow*>(other.get());
            if (!label || !label->IsText()) continue;
            const QRect r = label->Widget()->geometry();
            const int centre = r.center().y();
            if (centre < field.top() || centre > field.bottom()) continue;
            const int gap = field.left() - r.left();
            if (gap <= 0 || gap >= bestGap) continue;
            best = label;
            bestGap = gap;
        }
        if (!best && i > 0) best = dynamic_cast<StaticWindow*>(m_children[i - 1].get());
        if (best && best->IsText()) child->Widget()->setAccessibleName(best->ShownText());
    }
}

std::u16string DialogWindow::Text() const {
    return Widget() ? FromQString(Widget()->windowTitle()) : std::u16string();
}

void DialogWindow::SetText(std::u16string_view text) {
    if (Widget()) Widget()->setWindowTitle(ToQString(text));
}

HMENU DialogWindow::SystemMenu(bool create) {
    if (!(m_style & WS_SYSMENU)) return nullptr;
    if (!m_sysMenu && create) {
        m_sysMenu = std::make_unique<HMENU__>();
        // The window manager owns the title bar's menu; this is the
        // dialog's own, with the entries a Windows dialog of this style has.
        m_sysMenu->items.push_back({MF_STRING, SC_MOVE, u"移动(&M)"});
        m_sysMenu->items.push_back({MF_STRING, SC_CLOSE, u"关闭(&C)\tAlt+F4"});
    }
    return m_sysMenu.get();
}

void DialogWindow::ResetSystemMenu() { m_sysMenu.reset(); }

void DialogWindow::ShowSystemMenu(const QPoint& globalPos, bool byMouse) {
    HMENU menu = SystemMenu(true);
    if (!menu || !Widget()) return;
    auto* popup = new QMenu(Widget());
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("systemMenu"));
    // Its name for assistive technology, on the bar's entry and on itself.
    popup->setTitle(QStringLiteral("系统"));
    popup->setWindowTitle(popup->title());
    if (!m_sysMenuBar) m_sysMenuBar = new SystemMenuBar(Widget());
    // The popup's entry goes with it when it closes (it deletes itself).
    m_sysMenuBar->addAction(popup->menuAction());
    const LPARAM lParam =
        byMouse ? MAKELPARAM(static_cast<WORD>(globalPos.x()), static_cast<WORD>(globalPos.y()))
                : 0;
    HWND self = this;
    for (const HMENU__::Item& item : menu->items) {
        if (item.flags & MF_SEPARATOR) {
            popup->addSeparator();
            continue;
        }
        // "text\tshortcut": Qt's own menus keep the shortcut apart from the
        // text, so assistive technology reads the entry's name and its key
        // binding rather than one string with a tab in it.
        QString text = ToQString(item.text);
        QKeySequence shortcut;
        if (const qsizetype tab = text.indexOf(u'\t'); tab >= 0) {
            shortcut = QKeySequence::fromString(text.mid(tab + 1), QKeySequence::PortableText);
            if (!shortcut.isEmpty()) text.truncate(tab);
        }
        QAction* action = popup->addAction(text);
        if (!shortcut.isEmpty()) {
            action->setShortcut(shortcut);
            action->setShortcutVisibleInContextMenu(true);
        }
        action->setData(QVariant::fromValue(static_cast<quint64>(item.id)));
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        if (item.flags & MF_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const UINT_PTR id = item.id;
        // Posted, as Windows does: the command runs after the menu closed.
        QObject::connect(
            action, &QAction::triggered, Widget(),
            [self, id, lParam] { SendMessageW(self, WM_SYSCOMMAND, id, lParam); },
            Qt::QueuedConnection);
    }
    popup->popup(globalPos);
    // From the keyboard the first entry is highlighted, as on Windows; the
    // focus then tells a screen reader which entry it is on.
    if (!byMouse) {
        for (QAction* action : popup->actions()) {
            if (!action->isSeparator() && action->isEnabled()) {
                popup->setActiveAction(action);
                break;
            }
        }
    }
}

void DialogWindow::PressDefaultButton() {
    const LRESULT def = SendMessageW(this, DM_GETDEFID, 0, 0);
    const int id = HIWORD(static_cast<DWORD_PTR>(def)) == DC_HASDEFID
                       ? LOWORD(static_cast<DWORD_PTR>(def))
                       : IDOK;
    HWND button = Child(id);
    if (button && !IsWindowEnabled(button)) {
        QApplication::beep();
        return;
    }
    SendMessageW(this, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

HWND DialogWindow::FirstTabStop() const {
    for (const auto& child : m_children) {
        if ((child->m_style & WS_TABSTOP) && !(child->m_style & WS_DISABLED) &&
            (child->m_style & WS_VISIBLE)) {
            return child.get();
        }
    }
    return nullptr;
}

bool DialogWindow::MoveInGroup(HWND from, bool forward) {
    const auto count = static_cast<int>(m_children.size());
    int index = -1;
    for (int i = 0; i < count; ++i) {
        if (m_children[static_cast<std::size_t>(i)].get() == from) index = i;
    }
    if (index < 0) return false;
    auto groupStarts = [this](int i) {
        return (m_children[static_cast<std::size_t>(i)]->m_style & WS_GROUP) != 0;
    };
    int first = index;
    while (first > 0 && !groupStarts(first)) --first;
    int last = index + 1;
    while (last < count && !groupStarts(last)) ++last;
    const int size = last - first;
    for (int step = 1; step < size; ++step) {
        const int i = first + ((index - first) + (forward ? step : size - step)) % size;
        QWidget* w = m_children[static_cast<std::size_t>(i)]->Widget();
        if (w && w->isVisible() && w->isEnabled() && w->focusPolicy() != Qt::NoFocus) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

LRESULT DialogWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        case WM_CLOSE:
            SendMessageW(this, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(Child(IDCANCEL)));
            return 0;
        case WM_SYSCOMMAND:
            switch (static_cast<UINT>(wParam) & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(this, WM_CLOSE, 0, 0);
                    break;
                case SC_MOVE:
                    // The window manager moves the window, as with a drag of the
                    // title bar; platforms without one ignore it.
                    if (Widget() && Widget()->windowHandle())
                        Widget()->windowHandle()->startSystemMove();
                    break;
                case SC_MINIMIZE:
                    if (Widget()) Widget()->showMinimized();
                    break;
                case SC_RESTORE:
                    if (Widget()) Widget()->showNormal();
                    break;
                case SC_KEYMENU:
                    if (Widget()) ShowSystemMenu(Widget()->mapToGlobal(QPoint(0, 0)), false);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == this) {
                ShowSystemMenu(QPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), true);
            }
            return 0;
        case WM_PAINT:
            return 0;  // Qt has painted the background
        case WM_ICONERASEBKGND: {
            auto* hdc = reinterpret_cast<HDC>(wParam);
            if (hdc && hdc->painter.isActive() && Widget()) {
                hdc->painter.fillRect(Widget()->rect(), Widget()->palette().window());
            }
            return TRUE;
        }
        case WM_QUERYDRAGICON:
            return 0;
        case WM_DROPFILES:
            // Nobody took the drop: it is released here.
            DragFinish(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_SETICON: {
            HICON previous = wParam == ICON_BIG ? m_bigIcon : m_smallIcon;
            (wParam == ICON_BIG ? m_bigIcon : m_smallIcon) = reinterpret_cast<HICON>(lParam);
            // One window icon holds both sizes; the big one leads.
            HICON shown = m_bigIcon ? m_bigIcon : m_smallIcon;
            if (Widget()) Widget()->setWindowIcon(shown ? shown->Icon() : QIcon());
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? m_bigIcon : m_smallIcon);
        case DM_GETDEFID:
            return MAKELONG(static_cast<WORD>(m_defId), DC_HASDEFID);
        case DM_SETDEFID:
            m_defId = static_cast<int>(wParam);
            for (const auto& child : m_children) {
                if (auto* b = dynamic_cast<ButtonWindow*>(child.get()); b && b->PushButton())
                    b->PushButton()->setDefault(child->m_id == m_defId);
            }
            return TRUE;
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

void DialogWindow::Initialise() {
    HWND first = FirstTabStop();
    const LRESULT wantsFocus =
        SendMessageW(this, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0);
    if (wantsFocus && IsWindow(this) && !m_ended) {
        first = FirstTabStop();
        if (first && first->Widget()) first->Widget()->setFocus(Qt::TabFocusReason);
    }
}

INT_PTR DialogWindow::RunModal() {
    if (m_ended) return m_result;
    DialogWidget* dialog = Dialog();
    if (!dialog) return -1;
    ModalStack().push_back(this);
    m_modal = true;
    dialog->setWindowModality(Qt::ApplicationModal);
    const int code = dialog->exec();
    std::erase(ModalStack(), this);
    m_modal = false;
    if (!m_ended) {
        m_ended = true;
        m_result = code;
    }
    return m_result;
}

void DialogWindow::End(INT_PTR result) {
    m_result = result;
    m_ended = true;
    if (DialogWidget* dialog = Dialog()) {
        m_ending = true;
        dialog->done(static_cast<int>(result));
        m_ending = false;
    }
}

void DialogWindow::Paint(QPaintEvent*) {
    // Normally done at the exposure already.
    FitStaticTexts();
    m_inPaint = true;
    SendMessageW(this, WM_PAINT, 0, 0);
    m_inPaint = false;
    if (!m_shownNotified) {
        m_shownNotified = true;
        HWND self = this;
        QTimer::singleShot(0, Widget(), [self] { NotifyDialogShown(self); });
    }
}

DialogWidget::DialogWidget(DialogWindow& window, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_window(window) {
    setSizeGripEnabled(false);
}

void DialogWidget::reject() {
    if (m_window.Ending()) {
        QDialog::reject();
        return;
    }
    HWND cancel = m_window.Child(IDCANCEL);
    SendMessageW(&m_window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cancel));
}

void DialogWidget::accept() {
    if (m_window.Ending()) {
        QDialog::accept();
        return;
    }
    HWND ok = m_window.Child(IDOK);
    SendMessageW(&m_window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
}

void DialogWidget::paintEvent(QPaintEvent* event) { m_window.Paint(event); }

void DialogWidget::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The native window exists now and is not mapped yet: its first
    // exposure comes after the map.
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    if (m_window.Ending() || m_window.Ended()) {
        event->accept();
        return;
    }
    // The close box and Alt+F4: the system menu's Close, as on Windows.
    event->ignore();
    SendMessageW(&m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool DialogWidget::HandleDialogKey(QKeyEvent* event, QWidget* target) {
    if (IsAltSpace(event)) {
        SendMessageW(&m_window, WM_SYSCOMMAND, SC_KEYMENU, ' ');
        return true;
    }
    if (IsEscape(event)) {
        reject();
        return true;
    }
    if (IsEnter(event)) {
        // A push button with the focus presses itself.
        if (qobject_cast<QPushButton*>(target)) return false;
        m_window.PressDefaultButton();
        return true;
    }
    return false;
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    if (HandleDialogKey(event, this)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialogWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        m_window.FitStaticTexts();
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* link = dynamic_cast<LinkWindow*>(WindowFromWidget(widget));
    if (event->type() == QEvent::KeyPress && IsAltSpace(static_cast<QKeyEvent*>(event))) {
        return HandleDialogKey(static_cast<QKeyEvent*>(event), widget);
    }
    if (link && link->HandleEvent(event)) return true;
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Push buttons take no arrow keys: they move through the group.
    if (dynamic_cast<ButtonWindow*>(WindowFromWidget(widget)) &&
        key->modifiers() == Qt::NoModifier) {
        const int k = key->key();
        if (k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right || k == Qt::Key_Down) {
            m_window.MoveInGroup(WindowFromWidget(widget), k == Qt::Key_Right || k == Qt::Key_Down);
            return true;
        }
    }
    // A multi-line edit without ES_WANTRETURN leaves Enter and Esc to the
    // dialog, which Qt's text edit would otherwise keep.
    auto* edit = dynamic_cast<EditWindow*>(WindowFromWidget(widget));
    if (edit && edit->IsMultiLine() && !edit->WantsReturn() && (IsEnter(key) || IsEscape(key))) {
        return HandleDialogKey(key, widget);
    }
    return false;
}

namespace {

std::vector<std::u16string> LocalFiles(const QMimeData* data) {
    std::vector<std::u16string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files.push_back(FromQString(url.toLocalFile()));
    }
    return files;
}

}  // namespace

void DialogWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (m_window.m_acceptFiles && !LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DialogWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (m_window.m_acceptFiles) event->acceptProposedAction();
}

void DialogWidget::dropEvent(QDropEvent* event) {
    std::vector<std::u16string> files = LocalFiles(event->mimeData());
    if (!m_window.m_acceptFiles || files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Posted, as Windows does: the drag ends before the program acts on it
    // (which may mean a message box). The window owns the drop until
    // DragFinish.
    auto* drop = new HDROP__{std::move(files)};
    if (!PostMessageW(&m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    // Only the dialog's free area opens the system menu.
    if (childAt(event->pos())) {
        event->ignore();
        return;
    }
    const QPoint global = event->globalPos();
    SendMessageW(&m_window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(&m_window),
                 MAKELPARAM(static_cast<WORD>(global.x()), static_cast<WORD>(global.y())));
    event->accept();
}

}  // namespace kovra::platform

using namespace kovra::platform;

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    DialogWindow* dialog = DialogWindow::FromHandle(parent);
    if (!dialog || !proc) return FALSE;
    std::vector<HWND> children;
    for (const auto& child : dialog->Children()) children.push_back(child.get());
    for (HWND child : children) {
        if (IsWindow(child) && !proc(child, lParam)) break;
    }
    return TRUE;
}

BOOL MapDialogRect(HWND hDlg, LPRECT rect) {
    DialogWindow* dialog = DialogWindow::FromHandle(hDlg);
    if (!dialog || !rect) return FALSE;
    rect->left = dialog->ToPixelsX(rect->left);
    rect->right = dialog->ToPixelsX(rect->right);
    rect->top = dialog->ToPixelsY(rect->top);
    rect->bottom = dialog->ToPixelsY(rect->bottom);
    return TRUE;
}

BOOL DestroyWindow(HWND hWnd) {
    DialogWindow* dialog = DialogWindow::FromHandle(hWnd);
    if (!dialog) return FALSE;  // controls go with their dialog
    SendMessageW(dialog, WM_DESTROY, 0, 0);
    dialog->Destroying();
    std::erase_if(TopLevels(), [dialog](const auto& w) { return w.get() == dialog; });
    return TRUE;
}

BOOL EndDialog(HWND hDlg, INT_PTR result) {
    DialogWindow* dialog = DialogWindow::FromHandle(hDlg);
    if (!dialog) return FALSE;
    dialog->End(result);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL revert) {
    DialogWindow* dialog = DialogWindow::FromHandle(hWnd);
    if (!dialog) return nullptr;
    if (revert) {
        dialog->ResetSystemMenu();
        return nullptr;
    }
    return dialog->SystemMenu(true);
}

UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
    if (!hDrop) return 0;
    if (iFile == 0xFFFFFFFF) return static_cast<UINT>(hDrop->files.size());
    if (iFile >= hDrop->files.size()) return 0;
    const std::u16string& path = hDrop->files[iFile];
    if (!lpszFile || cch == 0) return static_cast<UINT>(path.size());
    const std::size_t n = std::min<std::size_t>(path.size(), cch - 1);
    std::copy_n(path.data(), n, lpszFile);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

void DragFinish(HDROP hDrop) { delete hDrop; }

void DragAcceptFiles(HWND hWnd, BOOL fAccept) {
    if (!IsWindow(hWnd)) return;
    hWnd->m_acceptFiles = fAccept != FALSE;
    if (QWidget* w = hWnd->Widget()) w->setAcceptDrops(fAccept != FALSE);
}

void CWnd::DragAcceptFiles(BOOL bAccept) { ::DragAcceptFiles(m_hWnd, bAccept); }
