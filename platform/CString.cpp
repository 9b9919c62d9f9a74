// SPDX-License-Identifier: GPL-3.0-or-later
// CString::LoadString: a string of the string table.
#include "CString.h"

#include "Resources.h"

BOOL CString::LoadString(UINT id) {
    const StringResource* resource = FindStringResource(id);
    if (!resource || !resource->text) {
        m_text.clear();
        return FALSE;
    }
    m_text = resource->text;
    return TRUE;
}
