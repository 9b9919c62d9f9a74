// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads (counted in ../Workers.cpp) and the posted messages by
// which they reach windows.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CWinThread.h"
#include "Handles.h"
#include "ShellApi.h"
#include "Window.h"
#include "Workers.h"

namespace kovra::platform {

namespace {

// A thread whose job is done waits for the next one instead of ending, at
// most kMaxIdle of them: lookups come one after another all day, and each
// would otherwise pay for a new thread, its first stack pages and its
// first heap before its first byte is sent. The parked ones are woken and
// joined when the application ends (EndParkedThreads), while the libraries
// their jobs used can still end their per-thread state, and before exit,
// where tools that watch threads (ThreadSanitizer) would see them left; a
// thread that ends on its own detaches itself first. Never destroyed: a
// worker may still post or end while the process exits.
struct Idle {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> jobs;
    // Every thread of the pool, each joinable until it ends or is joined.
    std::map<std::thread::id, std::thread> threads;
    // The parked ones; always more than there are jobs waiting.
    std::set<std::thread::id> parked;
    bool closing = false;
};

constexpr std::size_t kMaxIdle = 2;

Idle& TheIdle() {
    static auto* idle = new Idle;
    return *idle;
}

// Hands job to a parked thread; false when none is free.
bool RunOnIdleThread(std::function<void()>& job) {
    Idle& idle = TheIdle();
    std::lock_guard lock(idle.mutex);
    if (idle.parked.size() <= idle.jobs.size()) return false;
    idle.jobs.push_back(std::move(job));
    idle.posted.notify_one();
    return true;
}

}  // namespace

void EndParkedThreads() {
    Idle& idle = TheIdle();
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(idle.mutex);
        idle.closing = true;
        for (const std::thread::id id : idle.parked) {
            if (const auto it = idle.threads.find(id); it != idle.threads.end()) {
                ending.push_back(std::move(it->second));
                idle.threads.erase(it);
            }
        }
        idle.posted.notify_all();
    }
    for (std::thread& thread : ending) thread.join();
}

namespace {

void RunJobs(std::function<void()> job) {
    Idle& idle = TheIdle();
    for (;;) {
        job();
        job = nullptr;
        std::unique_lock lock(idle.mutex);
        const std::thread::id self = std::this_thread::get_id();
        if (!idle.closing && idle.parked.size() < kMaxIdle) {
            idle.parked.insert(self);
            idle.posted.wait(lock, [&idle] { return !idle.jobs.empty() || idle.closing; });
            idle.parked.erase(self);
            if (!idle.jobs.empty()) {
                job = std::move(idle.jobs.front());
                idle.jobs.pop_front();
                continue;
            }
        }
        // Joined by EndParkedThreads when it took this thread's handle.
        if (const auto it = idle.threads.find(self); it != idle.threads.end()) {
            it->second.detach();
            idle.threads.erase(it);
        }
        return;
    }
}

// Starts a thread of the pool for job; throws std::system_error when none
// can be made.
void StartPoolThread(std::function<void()> job) {
    Idle& idle = TheIdle();
    // Under the lock: the thread cannot look for its handle before it is in.
    std::lock_guard lock(idle.mutex);
    std::thread thread(RunJobs, std::move(job));
    const std::thread::id id = thread.get_id();
    idle.threads.emplace(id, std::move(thread));
}

// Posted messages not yet handled.
std::atomic<int> g_pending{0};

struct Message {
    HWND hWnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

void Deliver(const Message& m) {
    // The window may have gone since: then the message goes nowhere (a drop
    // it owned is released).
    if (IsWindow(m.hWnd))
        SendMessageW(m.hWnd, m.message, m.wParam, m.lParam);
    else if (m.message == WM_DROPFILES)
        DragFinish(reinterpret_cast<HDROP>(m.wParam));
}

// The posted messages, waiting for the user-interface thread. A worker
// touches nothing of the toolkit: it queues the message under this lock and
// wakes the thread through an eventfd, which the thread watches for as long
// as the toolkit's application lives. Posting and the queue's end take the
// same lock, so nothing is queued once the queue is closed.
struct Queue {
    std::mutex mutex;
    bool open = false;
    int wake = -1;
    std::deque<Message> messages;
};

Queue& TheQueue() {
    static auto* queue = new Queue;  // never destroyed: workers may outlive exit
    return *queue;
}

class Receiver final : public QObject {
public:
    Receiver(QObject* parent, int wake)
        : QObject(parent),
          m_wake(wake),
          m_notifier(new QSocketNotifier(wake, QSocketNotifier::Read, this)) {
        connect(m_notifier, &QSocketNotifier::activated, this, &Receiver::Drain);
    }

    ~Receiver() override {
        delete m_notifier;  // before its descriptor goes
        Queue& q = TheQueue();
        std::lock_guard lock(q.mutex);
        q.open = false;
        g_pending -= static_cast<int>(q.messages.size());
        q.messages.clear();
        ::close(q.wake);
        q.wake = -1;
    }

private:
    void Drain() {
        eventfd_t count;
        ::eventfd_read(m_wake, &count);
        // One at a time: a handler may run a modal loop, which then takes
        // the messages that follow, as a nested message loop does.
        for (;;) {
            Message m;
            {
                std::lock_guard lock(TheQueue().mutex);
                if (TheQueue().messages.empty()) return;
                m = TheQueue().messages.front();
                TheQueue().messages.pop_front();
            }
            Deliver(m);
            --g_pending;
        }
    }

    int m_wake;
    QSocketNotifier* m_notifier;
};

}  // namespace

void OpenMessageQueue() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    if (q.open) return;
    q.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q.wake < 0) return;
    q.open = true;
    new Receiver(app, q.wake);
}

int PendingMessageCount() { return g_pending.load(); }

}  // namespace kovra::platform

using namespace kovra::platform;

BOOL PostMessageW(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    if (!q.open) return FALSE;
    q.messages.push_back(Message{hWnd, msg, wParam, lParam});
    ++g_pending;
    ::eventfd_write(q.wake, 1);
    return TRUE;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) {
    if (!pfnThreadProc) return nullptr;
    // Windows the worker will post to are created on this thread first.
    OpenMessageQueue();
    auto* thread = new CWinThread;
    WorkerStarted();
    std::function<void()> job = [thread, pfnThreadProc, pParam] {
        pfnThreadProc(pParam);
        delete thread;
        WorkerEnded();
    };
    if (RunOnIdleThread(job)) return thread;
    try {
        StartPoolThread(std::move(job));
    } catch (const std::system_error&) {
        WorkerEnded();
        delete thread;
        return nullptr;
    }
    return thread;
}
