// SPDX-License-Identifier: GPL-3.0-or-later
// The identifier field: a paste goes to its owner first, which may take a
// pasted list or picture as a batch; otherwise it pastes as any edit.
#pragma once

#include <functional>

#include "Afx.h"

class CSerialEdit : public CEdit {
public:
    // True when the owner took the paste.
    std::function<bool()> m_onPaste;

protected:
    afx_msg LRESULT OnPaste(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
