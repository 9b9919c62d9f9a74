// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads: std::thread, detached, counted until they end. They reach
// windows only by PostMessageW, the system's.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "CWinThread.h"
#include "Layer.h"
#include "Threads.h"

namespace kovra::platform::win32 {
namespace {

// Never destroyed: a worker may still end while the process exits.
struct Workers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Workers& TheWorkers() {
    static auto* workers = new Workers;
    return *workers;
}

}  // namespace

int RunningWorkers() {
    Workers& w = TheWorkers();
    std::lock_guard lock(w.mutex);
    return w.running;
}

bool WaitForWorkers(int timeoutMs) {
    Workers& w = TheWorkers();
    std::unique_lock lock(w.mutex);
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&w] { return w.running == 0; });
}

}  // namespace kovra::platform::win32

using namespace kovra::platform::win32;

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) {
    if (!pfnThreadProc) return nullptr;
    auto* thread = new CWinThread;
    Workers& w = TheWorkers();
    {
        std::lock_guard lock(w.mutex);
        ++w.running;
    }
    try {
        std::thread([thread, pfnThreadProc, pParam] {
            pfnThreadProc(pParam);
            delete thread;
            Workers& workers = TheWorkers();
            std::lock_guard lock(workers.mutex);
            --workers.running;
            workers.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(w.mutex);
        --w.running;
        delete thread;
        return nullptr;
    }
    return thread;
}
