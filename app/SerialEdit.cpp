// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialEdit.h"

BEGIN_MESSAGE_MAP(CSerialEdit, CEdit)
ON_MESSAGE(WM_PASTE, &CSerialEdit::OnPaste)
END_MESSAGE_MAP()

LRESULT CSerialEdit::OnPaste(WPARAM, LPARAM) {
    if (m_onPaste && m_onPaste()) return 0;
    return Default();
}
