// SPDX-License-Identifier: GPL-3.0-or-later
// "SysLink": text with anchors, and what assistive technology reads of it.
#include "Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <algorithm>

#include "CommCtrl.h"
#include "DialogWindow.h"

namespace kovra::platform {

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
    // The role given here is Link, so a screen reader announces the label as a link and not as
    // plain text.
    explicit LinkAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Link) {}

    // Only the Name is replaced, and only while no accessible name has been set on the widget. The
    // replacement is ShownText, the parts' texts without the markup, so "See <a>more</a>." is read
    // as "See more.". If the window record has gone, or any other text is asked for, the base
    // class answers.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (LinkWindow* link = Link()) return link->ShownText();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The base state is kept and only the linked flag is added on top of it.
        s.linked = true;
        return s;
    }
    QStringList actionNames() const override {
        // Press comes first, ahead of the base widget's actions, so it is the first action a
        // client is offered.
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        LinkWindow* link = Link();
        // A disabled label ignores Press, and so does a label whose window record has already
        // gone.
        if (link && widget()->isEnabled()) link->Press();
    }

private:
    // Looked up at each use: the window record may go before the label.
    LinkWindow* Link() const { return dynamic_cast<LinkWindow*>(WindowFromWidget(widget())); }
};

// Qt asks every installed factory for each object that needs an interface. Anything that is not a
// LinkLabel gets null, so Qt's usual handling still covers all other widgets.
QAccessibleInterface* LinkAccessibleFactory(const QString&, QObject* object) {
    auto* label = dynamic_cast<LinkLabel*>(object);
    return label ? new LinkAccessible(label) : nullptr;
}

}  // namespace

LinkWindow::LinkWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    // The static local installs the factory once per process, on the first LinkWindow built,
    // however many links are made later.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LinkAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    auto* label = new LinkLabel(dialog.Widget());
    Bind(label);
    label->setTextFormat(Qt::RichText);
    // With external opening off, a click emits linkActivated and nothing is opened. Render writes
    // every href as "#index" in any case.
    label->setOpenExternalLinks(false);
    // Only the mouse follows links through Qt. Keys move between anchors and activate them in
    // HandleEvent.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setFocusPolicy(PolicyFor(item.style, Qt::NoFocus));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QObject::connect(label, &QLabel::linkActivated, label, [this](const QString& href) {
        bool ok = false;
        // Render writes hrefs as "#N". Dropping the '#' gives the anchor index, so "#2" becomes 2.
        // A href that is not a number is ignored, and Activate rejects an index that is out of
        // range.
        const int index = href.mid(1).toInt(&ok);
        if (ok) Activate(index);
    });
    SetText(TextAt(item.text));
}

// This returns the markup exactly as it was set, anchors included, not the text that is shown.
std::u16string LinkWindow::Text() const { return m_markup; }

void LinkWindow::SetText(std::u16string_view markup) {
    // The markup: text with <a>...</a> anchors, each optionally carrying
    // href="..." and id="..."; everything else is shown as it stands.
    m_markup = std::u16string(markup);
    m_anchors.clear();
    m_parts.clear();
    // The anchor focus is reset because the old indices no longer apply. FocusIn then picks again.
    m_focused = -1;
    const QString text = ToQString(markup);
    auto attribute = [](const QString& tag, const QString& name) {
        // This is a case-insensitive search for name=" followed by the value up to the next quote.
        // With tag <a href="u" id="k"> and name id, the value starts four characters after the
        // match and "k" is returned. A missing attribute or a missing closing quote gives an empty
        // string.
        const qsizetype at = tag.indexOf(name + QLatin1String("=\""), 0, Qt::CaseInsensitive);
        if (at < 0) return QString();
        const qsizetype start = at + name.size() + 2;
        const qsizetype end = tag.indexOf(u'"', start);
        return end < 0 ? QString() : tag.mid(start, end - start);
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("<a"), i, Qt::CaseInsensitive);
        // "<a" counts as a tag only when '>' or a space follows it, so "<abbr>" is not taken as an
        // anchor. A "<a" at the very end of the text is not taken either.
        const bool isTag = open >= 0 && open + 2 < text.size() &&
                           (text[open + 2] == u'>' || text[open + 2] == u' ');
        const qsizetype tagEnd = isTag ? text.indexOf(u'>', open) : -1;
        const qsizetype close =
            tagEnd >= 0 ? text.indexOf(QLatin1String("</a>"), tagEnd, Qt::CaseInsensitive) : -1;
        // If the first "<a" found from i does not begin a complete anchor (tag, '>' and "</a>"),
        // everything from i on is kept as one plain part and parsing stops.
        if (close < 0) {
            m_parts.push_back({text.mid(i), -1});
            break;
        }
        if (open > i) m_parts.push_back({text.mid(i, open - i), -1});
        const QString tag = text.mid(open, tagEnd - open + 1);
        m_anchors.push_back({FromQString(attribute(tag, QStringLiteral("id"))),
                             FromQString(attribute(tag, QStringLiteral("href")))});
        // The part stores the index of the anchor just pushed. For example, "Go <a
        // href="u">here</a>!" gives the parts {"Go ",-1}, {"here",0} and {"!",-1}, with anchor 0
        // holding id "" and href "u".
        m_parts.push_back(
            {text.mid(tagEnd + 1, close - tagEnd - 1), static_cast<int>(m_anchors.size()) - 1});
        // This skips the four characters of "</a>".
        i = close + 4;
    }
    Render();
}

void LinkWindow::Render() {
    auto* label = static_cast<QLabel*>(Widget());
    // The anchor with the keyboard focus is marked, as SysLink draws its
    // focus rectangle.
    const QPalette& palette = label->palette();
    // Each channel is one third highlight and two thirds window colour. A highlight red of 0.0 on
    // a window red of 0.9 gives 0.6.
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
            // Plain parts are escaped, so any other tags in the markup are shown as text.
            html += part.text.toHtmlEscaped();
            continue;
        }
        html += QStringLiteral("<a href=\"#%1\">").arg(part.anchor);
        // The mark is drawn only while the label has focus. A render on FocusOut therefore removes
        // it, while m_focused keeps the anchor for the next FocusIn.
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
            // Backtab enters on the last anchor. Any other entry returns to the anchor that was
            // focused before, or to the first one. With no anchors the index is -1 or 0, which
            // matches no part and which Activate rejects.
            m_focused =
                reason == Qt::BacktabFocusReason ? count - 1 : (m_focused >= 0 ? m_focused : 0);
            Render();
            // Returning false lets Qt carry on with its own focus handling.
            return false;
        }
        case QEvent::FocusOut:
            Render();
            return false;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad modifier is dropped, so the keypad's Enter counts as an unmodified press.
            const auto mods = key->modifiers() & ~Qt::KeypadModifier;
            // Tab moves within the control only while a later anchor exists. With three anchors
            // and anchor 2 focused, 3 < 3 fails, false is returned, and Tab leaves the control.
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

// With no focused anchor, Press opens the first one.
void LinkWindow::Press() { Activate(m_focused >= 0 ? m_focused : 0); }

void LinkWindow::Activate(int index) {
    // An index out of range is ignored, and so is every index when there are no anchors.
    if (index < 0 || static_cast<std::size_t>(index) >= m_anchors.size()) return;
    NMLINK link{};
    link.hdr.hwndFrom = this;
    link.hdr.idFrom = static_cast<UINT_PTR>(m_id);
    link.hdr.code = NM_CLICK;
    link.item.mask = LIF_ITEMINDEX | LIF_ITEMID | LIF_URL;
    link.item.iLink = index;
    const Anchor& anchor = m_anchors[static_cast<std::size_t>(index)];
    // At most size-1 units are copied. Value-initialisation zeroed the buffer, so the last element
    // stays a terminator even after truncation.
    std::copy_n(anchor.id.data(), std::min<std::size_t>(anchor.id.size(), MAX_LINKID_TEXT - 1),
                link.item.szID);
    std::copy_n(anchor.href.data(), std::min<std::size_t>(anchor.href.size(), L_MAX_URL_LENGTH - 1),
                link.item.szUrl);
    // The notification is sent and not posted, because link lives on this stack frame and is valid
    // only during the call.
    SendMessageW(m_parent, WM_NOTIFY, static_cast<WPARAM>(m_id), reinterpret_cast<LPARAM>(&link));
}

}  // namespace kovra::platform
