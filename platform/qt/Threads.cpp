// Worker threads and the posted messages by which they reach windows.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

QEvent::Type PostedMessageType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class PostedMessage final : public QEvent {
public:
    PostedMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
        : QEvent(PostedMessageType()),
          m_hWnd(hWnd),
          m_message(message),
          m_wParam(wParam),
          m_lParam(lParam) {}

    void Deliver() const {
        // The window may have gone since: then the message goes nowhere
        // (a drop it owned is released).
        if (IsWindow(m_hWnd))
            SendMessageW(m_hWnd, m_message, m_wParam, m_lParam);
        else if (m_message == WM_DROPFILES)
            DragFinish(reinterpret_cast<HDROP>(m_wParam));
    }

private:
    HWND m_hWnd;
    UINT m_message;
    WPARAM m_wParam;
    LPARAM m_lParam;
};

// Where posted messages wait: an object of the user-interface thread that
// lives as long as the toolkit's application. Posting and its end take the
// same lock, so nothing is posted to it once it is going.
struct Queue {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

Queue& TheQueue() {
    static auto* queue = new Queue;
    return *queue;
}

class Receiver final : public QObject {
public:
    using QObject::QObject;
    ~Receiver() override {
        std::lock_guard lock(TheQueue().mutex);
        if (TheQueue().receiver == this) TheQueue().receiver = nullptr;
    }
    bool event(QEvent* e) override {
        if (e->type() != PostedMessageType()) return QObject::event(e);
        // Posted under this lock: taking it orders whatever the poster wrote
        // before posting before what the handler reads, in terms thread
        // checkers see too (Qt's own queue lock is invisible to them).
        { std::lock_guard lock(TheQueue().mutex); }
        static_cast<PostedMessage*>(e)->Deliver();
        --g_pending;
        return true;
    }
};

}  // namespace

void OpenMessageQueue() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    std::lock_guard lock(TheQueue().mutex);
    if (!TheQueue().receiver) TheQueue().receiver = new Receiver(app);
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
    std::lock_guard lock(TheQueue().mutex);
    if (!TheQueue().receiver) return FALSE;
    ++g_pending;
    QCoreApplication::postEvent(TheQueue().receiver, new PostedMessage(hWnd, msg, wParam, lParam));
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
