// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads in MFC's terms. A worker owns what it works on and tells
// a window it is done by posting a message of the application's range
// (PostMessage(hWnd, WM_APP + n, ...)); it never touches a window itself.
//
//   UINT Work(LPVOID p) { std::unique_ptr<Job> job(static_cast<Job*>(p)); ...
//                         ::PostMessageW(job->hWnd, WM_APP_DONE, 0, 0); return 0; }
//   AfxBeginThread(Work, new Job{...});
//
// Threads run detached; one whose work is done may be kept for the next
// AfxBeginThread. When the application ends, the layer waits a short
// while for workers still running (a worker whose work was abandoned should
// end at once); if one is still blocked after that, the process ends
// without running exit-time destructors under it.
// Implemented in qt/Threads.cpp and win32/Threads.cpp.
#pragma once

#include "WinTypes.h"

using LPVOID = void*;
using AFX_THREADPROC = UINT (*)(LPVOID pParam);

class CWinThread {
public:
    CWinThread() = default;
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // The object deletes itself when the thread ends.
    BOOL m_bAutoDelete = TRUE;
};

// Starts pfnThreadProc(pParam) on a new thread. Returns null when no thread
// could be started (pfnThreadProc then never runs: the caller still owns
// pParam). The returned object is gone once the thread ends: test it for
// null only.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
