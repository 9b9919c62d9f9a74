// SPDX-License-Identifier: GPL-3.0-or-later
// An edit control in MFC's terms. Positions and lengths count UTF-16 units
// of the Win32 text: a multi-line edit keeps its line ends as CR LF, each
// counting two units, whatever the widget underneath stores.
// Implemented in CEdit.cpp (both systems); the control itself is the
// system's on Windows and qt/EditWindow.cpp on Linux.
#pragma once

#include "CWnd.h"

class CEdit : public CWnd {
public:
    CEdit() = default;
    ~CEdit() override;

    // Selects [nStartChar, nEndChar) with the caret at nEndChar; -1 as the
    // end means the end of the text, -1 as the start removes the selection.
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE) {
        SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
        if (!bNoScroll) SendMessage(EM_SCROLLCARET);
    }
    void GetSel(int& nStartChar, int& nEndChar) const;
    void ReplaceSel(const char16_t* lpszNewText, BOOL bCanUndo = FALSE) {
        SendMessage(EM_REPLACESEL, static_cast<WPARAM>(bCanUndo),
                    reinterpret_cast<LPARAM>(lpszNewText));
    }
    BOOL CanUndo() const { return static_cast<BOOL>(SendMessage(EM_CANUNDO)); }
    BOOL Undo() { return static_cast<BOOL>(SendMessage(EM_UNDO)); }
    void EmptyUndoBuffer() { SendMessage(EM_EMPTYUNDOBUFFER); }
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(bReadOnly)));
    }
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }
    void SetLimitText(UINT nMax) { SendMessage(EM_LIMITTEXT, nMax); }

protected:
    DECLARE_MESSAGE_MAP()
};
