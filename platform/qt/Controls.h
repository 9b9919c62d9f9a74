// SPDX-License-Identifier: GPL-3.0-or-later
// The control classes a dialog template can name: "Button" (push buttons),
// "Static" (text and icons), "Edit" (single- and multi-line), "SysLink"
// (text with anchors) and "msctls_progress32" (progress bar).
// Each class is implemented in the file named after it (ButtonWindow.cpp,
// ...); CreateControl and what the controls share in Controls.cpp.
#pragma once

#include <QMetaObject>
#include <memory>
#include <string>
#include <vector>

#include "Resources.h"
#include "Window.h"

class QAbstractButton;
class QEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace kovra::platform {

class DialogWindow;

std::unique_ptr<HWND__> CreateControl(DialogWindow& dialog, const DialogItem& item);

// A control's notification to its parent: WM_COMMAND with the control's id
// and the code.
void SendCommand(HWND control, WORD code);
// The focus a control takes: from the Tab key too with WS_TABSTOP, else as
// given.
Qt::FocusPolicy PolicyFor(DWORD style, Qt::FocusPolicy withoutTabStop);

// "Button": a push button, or with BS_AUTOCHECKBOX a check box
// (BM_GETCHECK, BM_SETCHECK; a click toggles it and sends BN_CLICKED).
class ButtonWindow : public HWND__ {
public:
    ButtonWindow(DialogWindow& dialog, const DialogItem& item);
    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;
    QAbstractButton* Button() const;
    // Null for a check box.
    QPushButton* PushButton() const;
};

// "SysListView32" in report view: a QTreeWidget of rows without
// branches. LVM_* messages fill and read it; a change of the selected row
// sends WM_NOTIFY LVN_ITEMCHANGED to the parent, a double click or Enter
// on a row NM_DBLCLK. Rows and columns are counted from 0.
class ListViewWindow : public HWND__ {
public:
    ListViewWindow(DialogWindow& dialog, const DialogItem& item);
    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QTreeWidget* Tree() const;

private:
    void Notify(UINT code, int row, UINT newState, UINT oldState);

    int m_selected = -1;
    bool m_filling = false;
};

// "msctls_progress32": a QProgressBar; range 0..100 until PBM_SETRANGE32.
class ProgressWindow : public HWND__ {
public:
    ProgressWindow(DialogWindow& dialog, const DialogItem& item);
    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QProgressBar* Bar() const;
};

class StaticWindow : public HWND__ {
public:
    StaticWindow(DialogWindow& dialog, const DialogItem& item);
    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;
    bool IsText() const;
    QLabel* Label() const;
    // The text as shown: mnemonic ampersands taken out.
    QString ShownText() const;

private:
    void ShowIcon(HICON icon);

    std::u16string m_text;
    HICON m_icon = nullptr;
};

// "SysLink": the text's <a> anchors become links; a click (or Enter on a
// focused link) sends WM_NOTIFY NM_CLICK with an NMLINK to the parent.
class LinkWindow : public HWND__ {
public:
    LinkWindow(DialogWindow& dialog, const DialogItem& item);
    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;
    // Keys and focus, as SysLink takes them: Tab moves from anchor to
    // anchor before leaving the control; Enter and Space open the focused one.
    bool HandleEvent(QEvent* event);

    // What assistive technology reads and does (the control is a link to
    // it): the text as shown, and the click on the focused anchor, else
    // the first.
    QString ShownText() const;
    void Press();

private:
    struct Anchor {
        std::u16string id;
        std::u16string href;
    };
    struct Part {
        QString text;
        int anchor;  // -1 for plain text
    };
    void Activate(int index);
    void Render();

    std::u16string m_markup;
    std::vector<Anchor> m_anchors;
    std::vector<Part> m_parts;
    int m_focused = -1;
};

// "Edit". A single-line edit is a QLineEdit whose text is the Win32 text.
// A multi-line edit is a QPlainTextEdit; the Win32 text (line ends as
// CR LF, two units each) is kept here and the widget shows it with each
// line end as one break, so positions are mapped between the two.
class EditWindow : public HWND__ {
public:
    EditWindow(DialogWindow& dialog, const DialogItem& item);
    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;

    void Destroying() override;

    bool IsMultiLine() const { return m_multi != nullptr; }
    bool WantsReturn() const { return (m_style & ES_WANTRETURN) != 0; }

private:
    // Selection in Win32 units: anchor and caret.
    struct Selection {
        int anchor;
        int caret;
    };
    Selection GetSelection() const;
    void SetSelection(int anchor, int caret);
    void ReplaceSelection(std::u16string_view text, bool canUndo);
    bool CanUndo() const;
    bool Undo();
    void EmptyUndo();
    void SyncFromWidget();
    int Length() const;
    // Multi-line: positions between the Win32 text and the widget's; the
    // end, where text is appended, without a pass over the text.
    int ToDisplay(int win32Pos) const;
    int ToWin32(int displayPos) const;

    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_multi = nullptr;
    std::u16string m_text;     // multi-line: the Win32 text
    std::u16string m_display;  // multi-line: what the widget holds
    bool m_updating = false;
    QMetaObject::Connection m_contentsChanged;
};

// Line ends of a multi-line edit: CR LF, a lone CR and a lone LF each show
// as one break ('\n') in the widget.
std::u16string DisplayFromWin32(std::u16string_view win32);
int DisplayPosition(std::u16string_view win32, int win32Pos);
int Win32Position(std::u16string_view win32, int displayPos);

}  // namespace kovra::platform
