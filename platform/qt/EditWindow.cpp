// SPDX-License-Identifier: GPL-3.0-or-later
// "Edit": single- and multi-line edits, and the line ends of the latter.
#include "Controls.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>

#include "DialogWindow.h"

namespace kovra::platform {

namespace {

// A single-line edit's pastes (the keys and the context menu's entry) go
// through WM_PASTE, so that the window's owner can take them over as on
// Windows.
class PasteAsMessage final : public QObject {
public:
    // Parented to the line edit, so Qt deletes the filter together with the widget it watches.
    PasteAsMessage(QLineEdit* line, HWND control)
        : QObject(line), m_line(line), m_control(control) {}

protected:
    // Returning true swallows the event before QLineEdit sees it. Read-only lines and any other
    // watched object fall through untouched, so they keep Qt's own paste and menu behaviour.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_line || m_line->isReadOnly()) return false;
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            // If the owner hands WM_PASTE on to the default procedure, DefProc's WM_PASTE case
            // performs the paste with m_line->paste().
            SendMessageW(m_control, WM_PASTE, 0, 0);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            // Qt's standard menu is built afresh for each request. WA_DeleteOnClose frees it once
            // it closes, because popup() returns at once and leaves no owner to delete it.
            QMenu* menu = m_line->createStandardContextMenu();
            menu->setAttribute(Qt::WA_DeleteOnClose);
            for (QAction* action : menu->actions()) {
                // Only the paste entry is rewired. Disconnecting every triggered slot removes Qt's
                // own direct paste, so choosing the entry yields only the WM_PASTE.
                if (action->objectName() != QLatin1String("edit-paste")) continue;
                QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
                // The lambda copies the handle rather than capturing the filter. Its context
                // object is m_line, so the connection ends when the line edit does.
                HWND control = m_control;
                QObject::connect(action, &QAction::triggered, m_line,
                                 [control] { SendMessageW(control, WM_PASTE, 0, 0); });
            }
            // The event is consumed, so QLineEdit does not also open its own menu.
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

// Line ends of multi-line edits

std::u16string DisplayFromWin32(std::u16string_view win32) {
    // CR LF and a lone CR both become one LF, and a lone LF stays as it is; for example
    // "a\r\nb\rc" (7 units) becomes "a\nb\nc" (5 units).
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

// Counts the units before win32Pos, skipping each LF that follows a CR. For "a\r\nb", position 3
// counts a and CR, giving 2. Position 2, between CR and LF, also gives 2. Out-of-range positions
// are clamped to 0 or the end.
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

// Inverse of DisplayPosition: each display step advances over one unit, or over both units of a CR
// LF pair. For "a\r\nb" and display 2, i goes 0→1 for a and then 1→3 for the pair, returning 3.
// Zero or negative positions return 0, and positions past the end stop at the text's size.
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
    // ES_CENTER is tested first, so it wins when ES_RIGHT is also set.
    if (item.style & ES_CENTER)
        align = Qt::AlignHCenter;
    else if (item.style & ES_RIGHT)
        align = Qt::AlignRight;

    // A multi-line edit keeps two mirrors: m_text in Win32 form with CR LF, and m_display as shown
    // in the widget with LF. A single-line edit has no mirrors and reads the widget's text
    // directly.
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
            // The base (text background) brush takes the window brush, so the field blends with
            // the dialog.
            palette.setBrush(QPalette::Base, palette.brush(QPalette::Window));
            m_multi->setPalette(palette);
        }
        // Either ES_AUTOHSCROLL or WS_HSCROLL turns wrapping off; with neither, lines wrap at the
        // widget's width.
        const bool noWrap = (item.style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0;
        m_multi->setLineWrapMode(noWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        m_multi->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                      : Qt::ScrollBarAlwaysOff);
        m_multi->setHorizontalScrollBarPolicy((item.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
        // Tab moves the focus instead of inserting a tab character, as in a dialog.
        m_multi->setTabChangesFocus(true);
        if (!(item.style & WS_BORDER)) m_multi->setFrameShape(QFrame::NoFrame);
        m_multi->document()->setDocumentMargin(2);
        // The connection is kept so that Destroying can cut it. m_updating is raised by this
        // class's own changes, which set both mirrors themselves, so only the person's edits
        // rebuild them from the widget.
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
        // QLineEdit emits textChanged for programmatic setText as well as for typing, so later
        // SetText and ReplaceSelection calls also send EN_CHANGE.
        HWND self = this;
        QObject::connect(m_line, &QLineEdit::textChanged, m_line,
                         [self] { SendCommand(self, EN_CHANGE); });
        m_line->installEventFilter(new PasteAsMessage(m_line, self));
    }
}

// Cut first, so that no document change during the base teardown reaches SyncFromWidget on a
// window being destroyed.
void EditWindow::Destroying() {
    QObject::disconnect(m_contentsChanged);
    HWND__::Destroying();
}

int EditWindow::Length() const {
    // Lengths are in Win32 units, so each CR LF in a multi-line edit counts as two.
    return m_multi ? static_cast<int>(m_text.size()) : static_cast<int>(m_line->text().size());
}

std::u16string EditWindow::Text() const { return m_multi ? m_text : FromQString(m_line->text()); }

void EditWindow::SetText(std::u16string_view text) {
    if (m_line) {
        m_line->setText(ToQString(text));  // clears the undo history too
        // The caret starts at the beginning after new text.
        m_line->setCursorPosition(0);
        return;
    }
    m_text = std::u16string(text);
    m_display = DisplayFromWin32(m_text);
    // Guards contentsChanged: the mirrors were just set here and must not be rebuilt from the
    // widget.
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
            // QLineEdit reports only the start and the caret, so the anchor is whichever end the
            // caret is not at. For a backward selection of 2..5 with the caret at 2, the result is
            // {5, 2}.
            return caret == start ? Selection{end, start} : Selection{start, end};
        }
        return {m_line->cursorPosition(), m_line->cursorPosition()};
    }
    const QTextCursor c = m_multi->textCursor();
    // The document's anchor and position are display positions, converted back to Win32 units.
    return {ToWin32(c.anchor()), ToWin32(c.position())};
}

int EditWindow::ToDisplay(int win32Pos) const {
    // Positions at or past the end map straight to the display's end, skipping the scan.
    if (win32Pos >= static_cast<int>(m_text.size())) return static_cast<int>(m_display.size());
    return DisplayPosition(m_text, win32Pos);
}

int EditWindow::ToWin32(int displayPos) const {
    // The same shortcut in the other direction: any display position at or past the end maps to
    // the Win32 length.
    if (displayPos >= static_cast<int>(m_display.size())) return static_cast<int>(m_text.size());
    return Win32Position(m_text, displayPos);
}

void EditWindow::SetSelection(int anchor, int caret) {
    const int length = Length();
    // Clamped in Win32 units, before any conversion to display positions.
    anchor = std::clamp(anchor, 0, length);
    caret = std::clamp(caret, 0, length);
    if (m_line) {
        // An equal anchor and caret collapse the selection. Otherwise the length caret − anchor
        // may be negative, which selects backwards and leaves the caret at caret.
        if (anchor == caret)
            m_line->setCursorPosition(caret);
        else
            m_line->setSelection(anchor, caret - anchor);
        return;
    }
    QTextCursor c(m_multi->document());
    // Setting the anchor first and then moving with KeepAnchor keeps the selection's direction.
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
            // insert replaces the current selection and goes on the undo stack.
            m_line->insert(ToQString(text));
        } else {
            QString t = m_line->text();
            // The non-undoable path rebuilds the whole string; a and b are the ordered selection
            // ends.
            t.replace(a, b - a, ToQString(text));
            m_line->setText(t);  // leaves nothing to undo
            m_line->setCursorPosition(a + static_cast<int>(text.size()));
        }
        return;
    }

    // The caret after the insertion, in Win32 units, for the final cursor placement.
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
    // For an append, p and q both sit at the display's end, so the in-place edit inserts there
    // over an empty range.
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
        // The range p..q in display units is replaced, so a selection is overwritten.
        c.setPosition(p);
        c.setPosition(q, QTextCursor::KeepAnchor);
        c.insertText(ToQString(inserted));
    } else {
        // Shows the text afresh; the view's scroll position and cursor are reset.
        m_multi->setPlainText(ToQString(newDisplay));
    }
    // Switched back on so that later edits by the person can be undone again.
    if (!canUndo) doc->setUndoRedoEnabled(true);
    m_updating = false;
    // The mirrors change only after the widget, with contentsChanged already muted by m_updating.
    if (append) {
        m_text += text;
        m_display += inserted;
    } else {
        m_text = std::move(newText);
        m_display = std::move(newDisplay);
    }
    // The selection collapses to just after the inserted text.
    QTextCursor c(doc);
    c.setPosition(ToDisplay(caret));
    m_multi->setTextCursor(c);
}

bool EditWindow::CanUndo() const {
    return m_line ? m_line->isUndoAvailable() : m_multi->document()->isUndoAvailable();
}

bool EditWindow::Undo() {
    // Returns false without touching the widget when there is nothing to undo.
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
        // Setting the same text again clears the line edit's undo history; the caret is then put
        // back where it was.
        m_line->setText(t);
        m_line->setCursorPosition(caret);
    } else {
        m_multi->document()->clearUndoRedoStacks();
    }
}

LRESULT EditWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PASTE:
            // Multi-line edits do nothing on the default paste.
            if (m_line && !m_line->isReadOnly()) m_line->paste();
            return 0;
        case EM_GETSEL: {
            const Selection s = GetSelection();
            const int start = std::min(s.anchor, s.caret);
            const int end = std::max(s.anchor, s.caret);
            // The out-pointers, when given, receive the full positions.
            if (auto* p = reinterpret_cast<DWORD*>(wParam)) *p = static_cast<DWORD>(start);
            if (auto* p = reinterpret_cast<DWORD*>(lParam)) *p = static_cast<DWORD>(end);
            // The packed return value clips each end to 0xFFFF; for example, a start of 70000
            // returns 0xFFFF in the low word. Only the out-pointers carry larger positions.
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(std::min(start, 0xFFFF)),
                                                 static_cast<WORD>(std::min(end, 0xFFFF))));
        }
        case EM_SETSEL: {
            // Going through INT_PTR keeps a wParam of −1 as −1 after narrowing.
            const int start = static_cast<int>(static_cast<INT_PTR>(wParam));
            const int end = static_cast<int>(lParam);
            // A start of −1 removes the selection and keeps the caret. A negative end selects up
            // to the end, so (0, −1) selects all.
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
            // A nonzero wParam makes the replacement undoable; lParam carries the text.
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
            // m_style is kept in step with the widget so that style checks see the change.
            if (wParam)
                m_style |= ES_READONLY;
            else
                m_style &= ~ES_READONLY;
            return TRUE;
        case EM_LIMITTEXT:
            // Only single-line edits take a limit, and 0 means no limit.
            if (m_line)
                m_line->setMaxLength(wParam == 0 ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(wParam));
            return 0;
        case EM_GETLINECOUNT:
            if (m_line) return 1;
            // The line count is the number of breaks plus one, so an empty edit has 1 line.
            return static_cast<LRESULT>(std::count(m_display.begin(), m_display.end(), u'\n') + 1);
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

}  // namespace kovra::platform
