// SPDX-License-Identifier: GPL-3.0-or-later
// Lookups on a worker thread, the MFC way: the worker owns copies of the
// requests and makes a proxy of its own for each (the engine's RunLookup), one
// after another, and after each it posts a message of the application's
// range to the window that asked; the window's handler (ON_MESSAGE) takes
// the outcome on the user-interface thread. A single lookup is a list of
// one; a batch keeps one worker for all its lookups.
//
// The window and the worker share the job, so either may go first: a window
// that closes abandons the job (the running call is cut, no further one
// starts, no outcome is looked at) and the worker ends on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "Afx.h"
#include "CallAbort.h"
#include "LookupRequest.h"

// Consecutive failed lookups after which the service is taken for down and
// the worker stops.
inline constexpr int kMaxFailuresInARow = 3;

class CLookupWorker {
public:
    // Starts the lookups; after each, message arrives at hWnd with wParam
    // = id and lParam = the request's index, once Outcome(index) is ready
    // (while the news is paused, only after the last). Null when no thread
    // could be started.
    static std::shared_ptr<CLookupWorker> Start(HWND hWnd, UINT message, WPARAM id,
                                                std::vector<kovra::LookupRequest> requests);

    CLookupWorker(HWND hWnd, UINT message, WPARAM id, std::vector<kovra::LookupRequest> requests);
    CLookupWorker(const CLookupWorker&) = delete;
    CLookupWorker& operator=(const CLookupWorker&) = delete;

    WPARAM Id() const { return m_id; }
    std::size_t Count() const { return m_requests.size(); }
    const kovra::LookupRequest& Request(std::size_t index) const { return m_requests[index]; }
    // Ends the running call at once (its socket closed) and starts no
    // other; messages may still come, and are to be ignored.
    void Abandon();
    // Valid once the message for index has arrived, or index < Ready().
    const kovra::LookupOutcome& Outcome(std::size_t index) const { return m_outcomes[index]; }
    // How many outcomes are in so far: a window that falls behind takes
    // them all at the next message rather than one per message.
    std::size_t Ready() const { return m_ready.load(); }
    // A window that takes outcomes at its own pace (once per frame) is not
    // woken for each: while paused, outcomes come in without a message,
    // except the last one (the end of the list, or the failure that stops
    // the worker). After ResumeNews, Ready() tells what came meanwhile and
    // every later outcome has its message again.
    void PauseNews() { m_paused.store(true); }
    void ResumeNews() { m_paused.store(false); }

private:
    static UINT ThreadProc(LPVOID pParam);
    void Run();

    const HWND m_hWnd;
    const UINT m_message;
    const WPARAM m_id;
    const std::vector<kovra::LookupRequest> m_requests;
    const std::shared_ptr<kovra::CallAbort> m_abort;
    // Each written by the worker before it posts that index.
    std::vector<kovra::LookupOutcome> m_outcomes;
    // Sequentially consistent, both: a window that resumes and then reads
    // m_ready, and a worker that stores m_ready and then reads m_paused,
    // cannot both miss the outcome between them.
    std::atomic<std::size_t> m_ready{0};
    std::atomic<bool> m_paused{false};
};
