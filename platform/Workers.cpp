// SPDX-License-Identifier: GPL-3.0-or-later
#include "Workers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kovra::platform {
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

void WorkerStarted() {
    Workers& w = TheWorkers();
    std::lock_guard lock(w.mutex);
    ++w.running;
}

void WorkerEnded() {
    Workers& w = TheWorkers();
    std::lock_guard lock(w.mutex);
    --w.running;
    // Wakes every WaitForThreads caller; each rechecks the count under the lock, so a wake before
    // zero just waits on.
    w.ended.notify_all();
}

int RunningThreadCount() {
    Workers& w = TheWorkers();
    std::lock_guard lock(w.mutex);
    // A snapshot; the count may change as soon as the lock is released.
    return w.running;
}

bool WaitForThreads(int timeoutMs) {
    Workers& w = TheWorkers();
    std::unique_lock lock(w.mutex);
    // With the predicate, a count already zero returns true at once, and a zero or negative
    // timeout only checks the count; false means a worker still ran when the time was up.
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&w] { return w.running == 0; });
}

}  // namespace kovra::platform
