// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads and the posted messages by which they reach windows.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "CWinThread.h"
#include "Handles.h"
#include "ShellApi.h"
#include "Window.h"

namespace kovra::platform {

namespace {

// Never destroyed: a worker may still post or end while the process exits.
struct Workers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Workers& TheWorkers() {
    static auto* workers = new Workers;
    return *workers;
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

int RunningThreadCount() {
    std::lock_guard lock(TheWorkers().mutex);
    return TheWorkers().running;
}

bool WaitForThreads(int timeoutMs) {
    Workers& w = TheWorkers();
    std::unique_lock lock(w.mutex);
    return w.ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&w] { return w.running == 0; });
}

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
    {
        std::lock_guard lock(TheWorkers().mutex);
        ++TheWorkers().running;
    }
    try {
        std::thread([thread, pfnThreadProc, pParam] {
            pfnThreadProc(pParam);
            delete thread;
            Workers& w = TheWorkers();
            std::lock_guard lock(w.mutex);
            --w.running;
            w.ended.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard lock(TheWorkers().mutex);
        --TheWorkers().running;
        delete thread;
        return nullptr;
    }
    return thread;
}
