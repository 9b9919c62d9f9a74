// SPDX-License-Identifier: GPL-3.0-or-later
// A progress bar control ("msctls_progress32") in MFC's terms.
// Inline only; the control itself is in qt/ProgressWindow.cpp.
#pragma once

#include "CWnd.h"

class CProgressCtrl : public CWnd {
public:
    void SetRange32(int nLower, int nUpper) {
        SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
    }
    int SetPos(int nPos) {
        return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos)));
    }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};
