// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads: std::thread, detached, counted until they end
// (../Workers.cpp). They reach windows only by PostMessageW, the system's.
#include <system_error>
#include <thread>

#include "CWinThread.h"
#include "Workers.h"

using namespace kovra::platform;

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) {
    if (!pfnThreadProc) return nullptr;
    auto* thread = new CWinThread;
    WorkerStarted();
    try {
        std::thread([thread, pfnThreadProc, pParam] {
            pfnThreadProc(pParam);
            delete thread;
            WorkerEnded();
        }).detach();
    } catch (const std::system_error&) {
        WorkerEnded();
        delete thread;
        return nullptr;
    }
    return thread;
}
