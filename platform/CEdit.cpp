// SPDX-License-Identifier: GPL-3.0-or-later
// CEdit: the selection of an edit control.
#include "CEdit.h"

BEGIN_MESSAGE_MAP(CEdit, CWnd)
END_MESSAGE_MAP()

CEdit::~CEdit() = default;

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    DWORD start = 0;
    DWORD end = 0;
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}
