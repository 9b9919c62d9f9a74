// SPDX-License-Identifier: GPL-3.0-or-later
#include "Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

#include "CommCtrl.h"
#include "DialogWindow.h"
#include "Handles.h"

namespace kovra::platform {

namespace {

bool SameClass(LPCWSTR a, std::u16string_view b) {
    if (!a) return false;
    std::u16string_view s(a);
    if (s.size() != b.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto lower = [](char16_t c) {
            return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        };
        if (lower(s[i]) != lower(b[i])) return false;
    }
    return true;
}

// Windows' prefix rule: "&x" underlines x, "&&" is a literal ampersand.
QString WithoutMnemonics(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        else if (text[i] == u'&')
            continue;
        out.append(text[i]);
    }
    return out;
}

void SendCommand(HWND control, WORD code) {
    SendMessageW(control->m_parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->m_id), code),
                 reinterpret_cast<LPARAM>(control));
}

Qt::FocusPolicy PolicyFor(DWORD style, Qt::FocusPolicy withoutTabStop) {
    return (style & WS_TABSTOP) ? Qt::StrongFocus : withoutTabStop;
}

// A single-line edit's pastes (the keys and the context menu's entry) go
// through WM_PASTE, so that the window's owner can take them over as on
// Windows.
class PasteAsMessage final : public QObject {
public:
    PasteAsMessage(QLineEdit* line, HWND control)
        : QObject(line), m_line(line), m_control(control) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_line || m_line->isReadOnly()) return false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            SendMessageW(m_control, WM_PASTE, 0, 0);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            QMenu* menu = m_line->createStandardContextMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (QAction* action : menu->actions()) {
                if (action->objectName() != QLatin1String("edit-paste")) continue;
                QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
                HWND control = m_control;
                QObject::connect(action, &QAction::triggered, m_line,
                                 [control] { SendMessageW(control, WM_PASTE, 0, 0); });
            }
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        return false;
    }

private:
    QLineEdit* m_line;
    HWND m_control;
};

}  // namespace

std::unique_ptr<HWND__> CreateControl(DialogWindow& dialog, const DialogItem& item) {
    std::unique_ptr<HWND__> control;
    if (SameClass(item.windowClass, u"Button"))
        control = std::make_unique<ButtonWindow>(dialog, item);
    else if (SameClass(item.windowClass, u"Edit"))
        control = std::make_unique<EditWindow>(dialog, item);
    else if (SameClass(item.windowClass, u"SysLink"))
        control = std::make_unique<LinkWindow>(dialog, item);
    else if (SameClass(item.windowClass, PROGRESS_CLASS))
        control = std::make_unique<ProgressWindow>(dialog, item);
    else if (SameClass(item.windowClass, WC_LISTVIEW))
        control = std::make_unique<ListViewWindow>(dialog, item);
    else
        control = std::make_unique<StaticWindow>(dialog, item);  // "Static" and unknown classes
    control->Widget()->setObjectName(QString::number(item.id));
    return control;
}

// Buttons

ButtonWindow::ButtonWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    QAbstractButton* button = nullptr;
    if ((item.style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        button = new QCheckBox(ToQString(TextAt(item.text)), dialog.Widget());
    } else {
        auto* push = new QPushButton(ToQString(TextAt(item.text)), dialog.Widget());
        push->setAutoDefault(true);
        push->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        button = push;
    }
    Bind(button);
    button->setFocusPolicy(PolicyFor(item.style, Qt::ClickFocus));
    HWND self = this;
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [self] { SendCommand(self, BN_CLICKED); });
}

QAbstractButton* ButtonWindow::Button() const { return static_cast<QAbstractButton*>(Widget()); }

QPushButton* ButtonWindow::PushButton() const { return qobject_cast<QPushButton*>(Widget()); }

std::u16string ButtonWindow::Text() const { return FromQString(Button()->text()); }

void ButtonWindow::SetText(std::u16string_view text) { Button()->setText(ToQString(text)); }

LRESULT ButtonWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BM_CLICK) {
        if (Button()->isEnabled()) Button()->click();
        return 0;
    }
    if (message == BM_GETCHECK) return Button()->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    if (message == BM_SETCHECK) {
        if (Button()->isCheckable()) Button()->setChecked(wParam == BST_CHECKED);
        return 0;
    }
    return HWND__::DefProc(message, wParam, lParam);
}

// List views

namespace {

// The text of an LVITEMW or LVCOLUMNW (null: empty).
QString ItemText(LPCWSTR text) { return ToQString(TextAt(text)); }

}  // namespace

ListViewWindow::ListViewWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    auto* tree = new QTreeWidget(dialog.Widget());
    Bind(tree);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setAllColumnsShowFocus(true);
    tree->setColumnCount(0);
    tree->setSelectionMode((item.style & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setFocusPolicy(PolicyFor(item.style, Qt::ClickFocus));
    if (!(item.style & WS_BORDER)) tree->setFrameShape(QFrame::NoFrame);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, tree, [this] {
        if (m_filling) return;
        const QList<QTreeWidgetItem*> chosen = Tree()->selectedItems();
        const int row = chosen.isEmpty() ? -1 : Tree()->indexOfTopLevelItem(chosen.front());
        if (row == m_selected) return;
        const int previous = m_selected;
        m_selected = row;
        if (previous >= 0) Notify(LVN_ITEMCHANGED, previous, 0, LVIS_SELECTED);
        if (row >= 0) Notify(LVN_ITEMCHANGED, row, LVIS_SELECTED | LVIS_FOCUSED, 0);
    });
    // The arrow keys select the row they move to, as a list view's do; Qt
    // would only move the focus frame when nothing is selected yet.
    QObject::connect(
        tree, &QTreeWidget::currentItemChanged, tree,
        [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
            if (!m_filling && current && !current->isSelected() && (m_style & LVS_SINGLESEL))
                current->setSelected(true);
        });
    QObject::connect(tree, &QTreeWidget::itemActivated, tree, [this](QTreeWidgetItem* row) {
        Notify(NM_DBLCLK, Tree()->indexOfTopLevelItem(row), 0, 0);
    });
}

QTreeWidget* ListViewWindow::Tree() const { return static_cast<QTreeWidget*>(Widget()); }

void ListViewWindow::Notify(UINT code, int row, UINT newState, UINT oldState) {
    NMLISTVIEW nm{};
    nm.hdr.hwndFrom = this;
    nm.hdr.idFrom = static_cast<UINT_PTR>(m_id);
    nm.hdr.code = code;
    nm.iItem = row;
    nm.iSubItem = 0;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = code == LVN_ITEMCHANGED ? LVIF_STATE : 0;
    SendMessageW(m_parent, WM_NOTIFY, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&nm));
}

LRESULT ListViewWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QTreeWidget* tree = Tree();
    const int row = static_cast<int>(wParam);
    switch (message) {
        case LVM_INSERTCOLUMNW: {
            const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
            if (!column) return -1;
            const int at = std::clamp(row, 0, tree->columnCount());
            QTreeWidgetItem* header = tree->headerItem();
            const int count = tree->columnCount();
            tree->setColumnCount(count + 1);
            for (int c = count; c > at; --c) header->setText(c, header->text(c - 1));
            header->setText(at, (column->mask & LVCF_TEXT) ? ItemText(column->pszText) : QString());
            if ((column->mask & LVCF_WIDTH) && column->cx >= 0)
                tree->header()->resizeSection(at, column->cx);
            return at;
        }
        case LVM_INSERTITEMW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            if (!item) return -1;
            const int at = std::clamp(item->iItem, 0, tree->topLevelItemCount());
            auto* entry = new QTreeWidgetItem;
            if (item->mask & LVIF_TEXT) entry->setText(0, ItemText(item->pszText));
            m_filling = true;
            tree->insertTopLevelItem(at, entry);
            m_filling = false;
            if (m_selected >= at) ++m_selected;
            return at;
        }
        case LVM_SETITEMTEXTW: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            if (!item || !entry || item->iSubItem < 0 || item->iSubItem >= tree->columnCount())
                return FALSE;
            entry->setText(item->iSubItem, ItemText(item->pszText));
            return TRUE;
        }
        case LVM_GETITEMTEXTW: {
            auto* item = reinterpret_cast<LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            if (!item || !item->pszText || item->cchTextMax <= 0) return 0;
            const std::u16string text =
                entry ? FromQString(entry->text(item->iSubItem)) : std::u16string();
            const std::size_t n =
                std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
            std::copy_n(text.data(), n, item->pszText);
            item->pszText[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case LVM_GETITEMCOUNT:
            return tree->topLevelItemCount();
        case LVM_DELETEALLITEMS: {
            const int previous = m_selected;
            m_filling = true;
            tree->clear();
            m_filling = false;
            m_selected = -1;
            if (previous >= 0) Notify(LVN_ITEMCHANGED, previous, 0, LVIS_SELECTED);
            return TRUE;
        }
        case LVM_GETNEXTITEM: {
            const UINT flags = static_cast<UINT>(lParam);
            const int start = row < 0 ? 0 : row + 1;
            if (flags & LVNI_SELECTED) return m_selected >= start ? m_selected : -1;
            return start < tree->topLevelItemCount() ? start : -1;
        }
        case LVM_SETITEMSTATE: {
            const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
            QTreeWidgetItem* entry = tree->topLevelItem(row);
            if (!item || !entry) return FALSE;
            if (item->stateMask & LVIS_SELECTED) entry->setSelected(item->state & LVIS_SELECTED);
            if ((item->stateMask & LVIS_FOCUSED) && (item->state & LVIS_FOCUSED))
                tree->setCurrentItem(entry, 0, QItemSelectionModel::NoUpdate);
            return TRUE;
        }
        case LVM_ENSUREVISIBLE:
            if (QTreeWidgetItem* entry = tree->topLevelItem(row)) tree->scrollToItem(entry);
            return TRUE;
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

// Progress bars

ProgressWindow::ProgressWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    auto* bar = new QProgressBar(dialog.Widget());
    Bind(bar);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
}

QProgressBar* ProgressWindow::Bar() const { return static_cast<QProgressBar*>(Widget()); }

LRESULT ProgressWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case PBM_SETRANGE32: {
            const int lower = static_cast<int>(wParam);
            const int upper = static_cast<int>(lParam);
            Bar()->setRange(lower, std::max(lower, upper));
            return 0;
        }
        case PBM_SETPOS: {
            QProgressBar* bar = Bar();
            const int previous = bar->value();
            const int now = std::clamp(static_cast<int>(wParam), bar->minimum(), bar->maximum());
            if (now != previous) {
                // Drawn with the window's next repaint, as every other
                // change: Qt would draw the bar at once, a repaint and flush
                // of its own for each step.
                bar->setUpdatesEnabled(false);
                bar->setValue(now);
                bar->setUpdatesEnabled(true);  // schedules the repaint
            }
            return previous;
        }
        case PBM_GETPOS:
            return Bar()->value();
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

// Statics

StaticWindow::StaticWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle), m_text(TextAt(item.text)) {
    auto* label = new QLabel(dialog.Widget());
    Bind(label);
    label->setFocusPolicy(Qt::NoFocus);
    if (!IsText()) {
        // SS_ICON: the control takes the icon's own size.
        ShowIcon(LoadIconW(Module(), MAKEINTRESOURCEW(item.iconId)));
        return;
    }
    label->setTextFormat(Qt::PlainText);
    const DWORD type = item.style & SS_TYPEMASK;
    Qt::Alignment align = Qt::AlignLeft;
    if (type == SS_CENTER)
        align = Qt::AlignHCenter;
    else if (type == SS_RIGHT)
        align = Qt::AlignRight;
    label->setAlignment(align | Qt::AlignTop);
    label->setWordWrap(type != SS_LEFTNOWORDWRAP);
    SetText(m_text);
}

bool StaticWindow::IsText() const { return (m_style & SS_TYPEMASK) != SS_ICON; }

QLabel* StaticWindow::Label() const { return static_cast<QLabel*>(Widget()); }

QString StaticWindow::ShownText() const {
    const QString text = ToQString(m_text);
    return (m_style & SS_NOPREFIX) ? text : WithoutMnemonics(text);
}

std::u16string StaticWindow::Text() const { return m_text; }

void StaticWindow::SetText(std::u16string_view text) {
    m_text = std::u16string(text);
    if (!IsText()) return;
    // With a buddy Qt reads the ampersands as Windows does; without one it
    // would show them, so they are taken out here.
    const bool keepPrefix = !(m_style & SS_NOPREFIX) && Label()->buddy();
    Label()->setText(keepPrefix ? ToQString(text) : ShownText());
}

void StaticWindow::ShowIcon(HICON icon) {
    m_icon = icon;
    const int size = GetSystemMetrics(SM_CXICON);
    QLabel* label = Label();
    if (icon)
        label->setPixmap(icon->Pixmap(size, label->devicePixelRatioF()));
    else
        label->clear();
    label->resize(size, size);
}

LRESULT StaticWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case STM_SETICON: {
            HICON previous = m_icon;
            const QPoint at = Widget()->pos();
            ShowIcon(reinterpret_cast<HICON>(wParam));
            Widget()->move(at);
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETICON:
            return reinterpret_cast<LRESULT>(m_icon);
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

// SysLink

namespace {

// The label that shows a SysLink. Its own type, so that assistive
// technology is told about a link rather than about a label.
class LinkLabel final : public QLabel {
public:
    using QLabel::QLabel;
};

// A link for assistive technology: role Link, the shown text as its name,
// and "Press" doing what a click does.
class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (LinkWindow* link = Link()) return link->ShownText();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        LinkWindow* link = Link();
        if (link && widget()->isEnabled()) link->Press();
    }

private:
    // Looked up at each use: the window record may go before the label.
    LinkWindow* Link() const { return dynamic_cast<LinkWindow*>(WindowFromWidget(widget())); }
};

QAccessibleInterface* LinkAccessibleFactory(const QString&, QObject* object) {
    auto* label = dynamic_cast<LinkLabel*>(object);
    return label ? new LinkAccessible(label) : nullptr;
}

}  // namespace

LinkWindow::LinkWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LinkAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    auto* label = new LinkLabel(dialog.Widget());
    Bind(label);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setFocusPolicy(PolicyFor(item.style, Qt::NoFocus));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QObject::connect(label, &QLabel::linkActivated, label, [this](const QString& href) {
        bool ok = false;
        const int index = href.mid(1).toInt(&ok);
        if (ok) Activate(index);
    });
    SetText(TextAt(item.text));
}

std::u16string LinkWindow::Text() const { return m_markup; }

void LinkWindow::SetText(std::u16string_view markup) {
    // The markup: text with <a>...</a> anchors, each optionally carrying
    // href="..." and id="..."; everything else is shown as it stands.
    m_markup = std::u16string(markup);
    m_anchors.clear();
    m_parts.clear();
    m_focused = -1;
    const QString text = ToQString(markup);
    auto attribute = [](const QString& tag, const QString& name) {
        const qsizetype at = tag.indexOf(name + QLatin1String("=\""), 0, Qt::CaseInsensitive);
        if (at < 0) return QString();
        const qsizetype start = at + name.size() + 2;
        const qsizetype end = tag.indexOf(u'"', start);
        return end < 0 ? QString() : tag.mid(start, end - start);
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("<a"), i, Qt::CaseInsensitive);
        const bool isTag = open >= 0 && open + 2 < text.size() &&
                           (text[open + 2] == u'>' || text[open + 2] == u' ');
        const qsizetype tagEnd = isTag ? text.indexOf(u'>', open) : -1;
        const qsizetype close =
            tagEnd >= 0 ? text.indexOf(QLatin1String("</a>"), tagEnd, Qt::CaseInsensitive) : -1;
        if (close < 0) {
            m_parts.push_back({text.mid(i), -1});
            break;
        }
        if (open > i) m_parts.push_back({text.mid(i, open - i), -1});
        const QString tag = text.mid(open, tagEnd - open + 1);
        m_anchors.push_back({FromQString(attribute(tag, QStringLiteral("id"))),
                             FromQString(attribute(tag, QStringLiteral("href")))});
        m_parts.push_back(
            {text.mid(tagEnd + 1, close - tagEnd - 1), static_cast<int>(m_anchors.size()) - 1});
        i = close + 4;
    }
    Render();
}

void LinkWindow::Render() {
    auto* label = static_cast<QLabel*>(Widget());
    // The anchor with the keyboard focus is marked, as SysLink draws its
    // focus rectangle.
    const QPalette& palette = label->palette();
    const QColor mark = QColor::fromRgbF(
        (palette.color(QPalette::Highlight).redF() + 2 * palette.color(QPalette::Window).redF()) /
            3,
        (palette.color(QPalette::Highlight).greenF() +
         2 * palette.color(QPalette::Window).greenF()) /
            3,
        (palette.color(QPalette::Highlight).blueF() + 2 * palette.color(QPalette::Window).blueF()) /
            3);
    QString html;
    for (const Part& part : m_parts) {
        if (part.anchor < 0) {
            html += part.text.toHtmlEscaped();
            continue;
        }
        html += QStringLiteral("<a href=\"#%1\">").arg(part.anchor);
        if (part.anchor == m_focused && label->hasFocus()) {
            html += QStringLiteral("<span style=\"background-color:%1\">%2</span>")
                        .arg(mark.name(), part.text.toHtmlEscaped());
        } else {
            html += part.text.toHtmlEscaped();
        }
        html += QLatin1String("</a>");
    }
    label->setText(html);
}

bool LinkWindow::HandleEvent(QEvent* event) {
    const int count = static_cast<int>(m_anchors.size());
    switch (event->type()) {
        case QEvent::FocusIn: {
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            m_focused =
                reason == Qt::BacktabFocusReason ? count - 1 : (m_focused >= 0 ? m_focused : 0);
            Render();
            return false;
        }
        case QEvent::FocusOut:
            Render();
            return false;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            if (key->key() == Qt::Key_Tab && mods == Qt::NoModifier && m_focused + 1 < count) {
                ++m_focused;
                Render();
                return true;
            }
            if (key->key() == Qt::Key_Backtab && m_focused > 0) {
                --m_focused;
                Render();
                return true;
            }
            const bool press = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                               key->key() == Qt::Key_Space;
            if (press && mods == Qt::NoModifier && m_focused >= 0) {
                Activate(m_focused);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

QString LinkWindow::ShownText() const {
    QString text;
    for (const Part& part : m_parts) text += part.text;
    return text;
}

void LinkWindow::Press() { Activate(m_focused >= 0 ? m_focused : 0); }

void LinkWindow::Activate(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_anchors.size()) return;
    NMLINK link{};
    link.hdr.hwndFrom = this;
    link.hdr.idFrom = static_cast<UINT_PTR>(m_id);
    link.hdr.code = NM_CLICK;
    link.item.mask = LIF_ITEMINDEX | LIF_ITEMID | LIF_URL;
    link.item.iLink = index;
    const Anchor& anchor = m_anchors[static_cast<std::size_t>(index)];
    std::copy_n(anchor.id.data(), std::min<std::size_t>(anchor.id.size(), MAX_LINKID_TEXT - 1),
                link.item.szID);
    std::copy_n(anchor.href.data(), std::min<std::size_t>(anchor.href.size(), L_MAX_URL_LENGTH - 1),
                link.item.szUrl);
    SendMessageW(m_parent, WM_NOTIFY, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&link));
}

// Line ends of multi-line edits

std::u16string DisplayFromWin32(std::u16string_view win32) {
    std::u16string out;
    out.reserve(win32.size());
    for (std::size_t i = 0; i < win32.size(); ++i) {
        const char16_t c = win32[i];
        if (c == u'\r') {
            if (i + 1 < win32.size() && win32[i + 1] == u'\n') ++i;
            out.push_back(u'\n');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int DisplayPosition(std::u16string_view win32, int win32Pos) {
    const auto end =
        static_cast<std::size_t>(std::clamp(win32Pos, 0, static_cast<int>(win32.size())));
    int display = 0;
    for (std::size_t i = 0; i < end; ++i) {
        // The LF of a CR LF pair shares the CR's break.
        if (win32[i] == u'\n' && i > 0 && win32[i - 1] == u'\r') continue;
        ++display;
    }
    return display;
}

int Win32Position(std::u16string_view win32, int displayPos) {
    int display = 0;
    std::size_t i = 0;
    while (i < win32.size() && display < displayPos) {
        if (win32[i] == u'\r' && i + 1 < win32.size() && win32[i + 1] == u'\n') ++i;
        ++i;
        ++display;
    }
    return static_cast<int>(i);
}

// Edits

EditWindow::EditWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    const bool readOnly = (item.style & ES_READONLY) != 0;
    Qt::Alignment align = Qt::AlignLeft;
    if (item.style & ES_CENTER)
        align = Qt::AlignHCenter;
    else if (item.style & ES_RIGHT)
        align = Qt::AlignRight;

    if (item.style & ES_MULTILINE) {
        m_multi = new QPlainTextEdit(dialog.Widget());
        Bind(m_multi);
        m_multi->setReadOnly(readOnly);
        if (readOnly) {
            // Keyboard selection keeps the caret visible, as Windows does.
            m_multi->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
            // Read-only edits wear the dialog's colour, as on Windows.
            QPalette palette = m_multi->palette();
            palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
            m_multi->setPalette(palette);
        }
        const bool noWrap = (item.style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0;
        m_multi->setLineWrapMode(noWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        m_multi->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                      : Qt::ScrollBarAlwaysOff);
        m_multi->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
        m_multi->setTabChangesFocus(true);
        if (!(item.style & WS_BORDER)) m_multi->setFrameShape(QFrame::NoFrame);
        m_multi->document()->setDocumentMargin(2);
        m_contentsChanged =
            QObject::connect(m_multi->document(), &QTextDocument::contentsChanged, m_multi, [this] {
                if (!m_updating) SyncFromWidget();
            });
    } else {
        m_line = new QLineEdit(dialog.Widget());
        Bind(m_line);
        m_line->setReadOnly(readOnly);
        m_line->setFrame((item.style & WS_BORDER) != 0);
        m_line->setAlignment(align | Qt::AlignVCenter);
        m_line->setMaxLength(std::numeric_limits<int>::max());
        if (item.style & ES_PASSWORD) m_line->setEchoMode(QLineEdit::Password);
    }
    Widget()->setFocusPolicy(PolicyFor(item.style, Qt::ClickFocus));
    SetText(TextAt(item.text));
    // After the first text: EN_CHANGE tells the parent of every later change.
    if (m_line) {
        HWND self = this;
        QObject::connect(m_line, &QLineEdit::textChanged, m_line,
                         [self] { SendCommand(self, EN_CHANGE); });
        m_line->installEventFilter(new PasteAsMessage(m_line, self));
    }
}

void EditWindow::Destroying() {
    QObject::disconnect(m_contentsChanged);
    HWND__::Destroying();
}

int EditWindow::Length() const {
    return m_multi ? static_cast<int>(m_text.size()) : static_cast<int>(m_line->text().size());
}

std::u16string EditWindow::Text() const { return m_multi ? m_text : FromQString(m_line->text()); }

void EditWindow::SetText(std::u16string_view text) {
    if (m_line) {
        m_line->setText(ToQString(text));  // clears the undo history too
        m_line->setCursorPosition(0);
        return;
    }
    m_text = std::u16string(text);
    m_display = DisplayFromWin32(m_text);
    m_updating = true;
    m_multi->setPlainText(ToQString(m_display));
    m_updating = false;
}

void EditWindow::SyncFromWidget() {
    // The person edited the widget: its breaks become CR LF.
    const QString raw = m_multi->document()->toRawText();
    m_display.clear();
    m_text.clear();
    for (QChar c : raw) {
        const char16_t u = (c == QChar::ParagraphSeparator || c == u'\n') ? u'\n' : c.unicode();
        m_display.push_back(u);
        if (u == u'\n')
            m_text += u"\r\n";
        else
            m_text.push_back(u);
    }
}

EditWindow::Selection EditWindow::GetSelection() const {
    if (m_line) {
        if (m_line->hasSelectedText()) {
            const int start = static_cast<int>(m_line->selectionStart());
            const int end = start + static_cast<int>(m_line->selectedText().size());
            const int caret = m_line->cursorPosition();
            return caret == start ? Selection{end, start} : Selection{start, end};
        }
        return {m_line->cursorPosition(), m_line->cursorPosition()};
    }
    const QTextCursor c = m_multi->textCursor();
    return {ToWin32(c.anchor()), ToWin32(c.position())};
}

int EditWindow::ToDisplay(int win32Pos) const {
    if (win32Pos >= static_cast<int>(m_text.size())) return static_cast<int>(m_display.size());
    return DisplayPosition(m_text, win32Pos);
}

int EditWindow::ToWin32(int displayPos) const {
    if (displayPos >= static_cast<int>(m_display.size())) return static_cast<int>(m_text.size());
    return Win32Position(m_text, displayPos);
}

void EditWindow::SetSelection(int anchor, int caret) {
    const int length = Length();
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
    if (m_line) {
        if (anchor == caret)
            m_line->setCursorPosition(caret);
        else
            m_line->setSelection(anchor, caret - anchor);
        return;
    }
    QTextCursor c(m_multi->document());
    c.setPosition(ToDisplay(anchor));
    c.setPosition(ToDisplay(caret), QTextCursor::KeepAnchor);
    m_multi->setTextCursor(c);
}

void EditWindow::ReplaceSelection(std::u16string_view text, bool canUndo) {
    const Selection sel = GetSelection();
    const int a = std::min(sel.anchor, sel.caret);
    const int b = std::max(sel.anchor, sel.caret);
    if (m_line) {
        if (canUndo) {
            m_line->insert(ToQString(text));
        } else {
            QString t = m_line->text();
            t.replace(a, b - a, ToQString(text));
            m_line->setText(t);  // leaves nothing to undo
            m_line->setCursorPosition(a + static_cast<int>(text.size()));
        }
        return;
    }

    const int caret = a + static_cast<int>(text.size());
    const std::u16string inserted = DisplayFromWin32(text);
    // Text added at the end (the result box's every answer) keeps what is
    // there unless it starts with the LF of a CR the text ends with; then
    // only the new part is converted and compared.
    const bool append =
        a == b && b == static_cast<int>(m_text.size()) &&
        !(!m_text.empty() && m_text.back() == u'\r' && !text.empty() && text.front() == u'\n');
    std::u16string newText;
    std::u16string newDisplay;
    int p = static_cast<int>(m_display.size());
    int q = p;
    bool inPlace = true;
    if (!append) {
        newText = m_text.substr(0, static_cast<std::size_t>(a));
        newText += text;
        newText += m_text.substr(static_cast<std::size_t>(b));
        p = ToDisplay(a);
        q = ToDisplay(b);
        newDisplay = DisplayFromWin32(newText);
        // Edit the widget in place when the line ends around the joins stay
        // as they were (keeps the view where it is); else show the text
        // afresh.
        inPlace =
            newDisplay.size() == static_cast<std::size_t>(p) + inserted.size() +
                                     (m_display.size() - static_cast<std::size_t>(q)) &&
            newDisplay.compare(0, static_cast<std::size_t>(p), m_display, 0,
                               static_cast<std::size_t>(p)) == 0 &&
            newDisplay.compare(static_cast<std::size_t>(p) + inserted.size(), std::u16string::npos,
                               m_display, static_cast<std::size_t>(q)) == 0;
    }
    QTextDocument* doc = m_multi->document();
    m_updating = true;
    if (!canUndo) doc->setUndoRedoEnabled(false);  // also empties the undo stack
    if (inPlace) {
        QTextCursor c(doc);
        c.setPosition(p);
        c.setPosition(q, QTextCursor::KeepAnchor);
        c.insertText(ToQString(inserted));
    } else {
        m_multi->setPlainText(ToQString(newDisplay));
    }
    if (!canUndo) doc->setUndoRedoEnabled(true);
    m_updating = false;
    if (append) {
        m_text += text;
        m_display += inserted;
    } else {
        m_text = std::move(newText);
        m_display = std::move(newDisplay);
    }
    QTextCursor c(doc);
    c.setPosition(ToDisplay(caret));
    m_multi->setTextCursor(c);
}

bool EditWindow::CanUndo() const {
    return m_line ? m_line->isUndoAvailable() : m_multi->document()->isUndoAvailable();
}

bool EditWindow::Undo() {
    if (!CanUndo()) return false;
    if (m_line)
        m_line->undo();
    else
        m_multi->undo();  // contentsChanged brings the Win32 text along
    return true;
}

void EditWindow::EmptyUndo() {
    if (m_line) {
        const QString t = m_line->text();
        const int caret = m_line->cursorPosition();
        m_line->setText(t);
        m_line->setCursorPosition(caret);
    } else {
        m_multi->document()->clearUndoRedoStacks();
    }
}

LRESULT EditWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PASTE:
            if (m_line && !m_line->isReadOnly()) m_line->paste();
            return 0;
        case EM_GETSEL: {
            const Selection s = GetSelection();
            const int start = std::min(s.anchor, s.caret);
            const int end = std::max(s.anchor, s.caret);
            if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = static_cast<DWORD>(start);
            if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = static_cast<DWORD>(end);
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min(start, 0xFFFF)),
                                                 static_cast<WORD>(std::min(end, 0xFFFF))));
        }
        case EM_SETSEL: {
            const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
            const int end = static_cast<int>(lParam);
            if (start == -1) {
                const int caret = GetSelection().caret;
                SetSelection(caret, caret);
            } else {
                SetSelection(start, end < 0 ? Length() : end);
            }
            return 0;
        }
        case EM_SCROLLCARET:
            if (m_multi) m_multi->ensureCursorVisible();
            return TRUE;
        case EM_REPLACESEL:
            ReplaceSelection(TextAt(reinterpret_cast<LPCWSTR>(lParam)), wParam != 0);
            return 0;
        case EM_CANUNDO:
            return CanUndo() ? TRUE : FALSE;
        case EM_UNDO:
            return Undo() ? TRUE : FALSE;
        case EM_EMPTYUNDOBUFFER:
            EmptyUndo();
            return 0;
        case EM_SETREADONLY:
            if (m_line)
                m_line->setReadOnly(wParam != 0);
            else
                m_multi->setReadOnly(wParam != 0);
            if (wParam)
                m_style |= ES_READONLY;
            else
                m_style &= ~ES_READONLY;
            return TRUE;
        case EM_LIMITTEXT:
            if (m_line)
                m_line->setMaxLength(wParam == 0 ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(wParam));
            return 0;
        case EM_GETLINECOUNT:
            if (m_line) return 1;
            return static_cast<LRESULT>(std::count(m_display.begin(), m_display.end(), u'\n') + 1);
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

}  // namespace kovra::platform
