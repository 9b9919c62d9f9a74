// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog's controls from its template: placed in dialog units, in tab
// order, labels grown to fit their texts, edits named for assistive
// technology.
#include "DialogWindow.h"

#include <QFontMetrics>
#include <QLabel>
#include <algorithm>
#include <climits>
#include <utility>

#include "Controls.h"

namespace kovra::platform {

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

}  // namespace kovra::platform
