// SPDX-License-Identifier: GPL-3.0-or-later
// Shows the busy cursor over the program's windows for the object's
// lifetime, e.g. around a call that blocks the user-interface thread.
// Implemented in qt/Application.cpp and win32/CWaitCursor.cpp.
#pragma once

class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    // Shows the busy cursor again, e.g. after a message box replaced it.
    void Restore();
};
