// SPDX-License-Identifier: GPL-3.0-or-later
// CWaitCursor: the busy cursor over the program's windows while it lives.
#include "CWaitCursor.h"

#include "Window.h"

using namespace kovra::platform::win32;

CWaitCursor::CWaitCursor() { ChangeWaitCursorDepth(+1); }

CWaitCursor::~CWaitCursor() { ChangeWaitCursorDepth(-1); }

void CWaitCursor::Restore() { RefreshCursor(); }
