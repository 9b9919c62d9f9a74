// SPDX-License-Identifier: GPL-3.0-or-later
// The windows whose messages pass through a CWnd: the record of each
// (its object and the window procedure it had before), the procedure that
// routes their messages to CWnd::WindowProc, the wrappers FromHandle makes
// for the other windows, and the dialogs running modally.
#pragma once

#include "CWnd.h"

namespace kovra::platform::win32 {

struct WindowRecord {
    CWnd* wnd = nullptr;
    WNDPROC oldProc = nullptr;
    bool dialog = false;
    bool modal = false;
    bool shownPosted = false;  // the dialog-shown notice is on its way
    int busy = 0;              // BeginWaitCursor without EndWaitCursor yet
};

// Null for a window no CWnd is attached to.
WindowRecord* FindRecord(HWND hWnd);
// Routes the window's messages through wnd from now on (the window's
// procedure is replaced; the old one does the default processing). False
// when the window is not one of this thread's or already attached.
bool Attach(HWND hWnd, CWnd* wnd);
// The attached window is a dialog, modal or modeless.
void MarkDialog(HWND hWnd, bool modal);
// Gives the window its old procedure back and forgets the object.
void Detach(HWND hWnd);

// The wrapper object of a window no CWnd is attached to; it lives until
// the window is gone.
CWnd* WrapperFor(HWND hWnd);

// The default processing of the window's message: its old procedure.
LRESULT CallOldProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The innermost dialog running modally, or null.
HWND ActiveModal();

// Windows showing the busy cursor of CWaitCursor, process-wide.
void ChangeWaitCursorDepth(int delta);
int WaitCursorDepth();
// Shows the cursor the window under it should have now.
void RefreshCursor();

// Calls the dialog-shown hook (Seams.h) for the dialog.
void NotifyDialogShown(HWND dialog);

}  // namespace kovra::platform::win32
