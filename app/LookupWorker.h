// One lookup on a worker thread, the MFC way: the worker owns a copy of the
// request and makes its own proxy (kovra::RunLookup), and when the outcome
// is in it posts a message of the application's range to the window that
// asked; the window's handler (ON_MESSAGE) takes the outcome on the
// user-interface thread. The window and the worker share the job, so either
// may go first: a window that closes abandons the job (its call is cut, its
// outcome never looked at) and the worker ends on its own.
#pragma once

#include <memory>

#include "Afx.h"
#include "Lookup.h"

class CLookupWorker {
public:
    // Starts the lookup; message arrives at hWnd with wParam = id once
    // Outcome() is ready. Null when no thread could be started.
    static std::shared_ptr<CLookupWorker> Start(HWND hWnd, UINT message, WPARAM id,
                                                kovra::LookupRequest request);

    CLookupWorker(HWND hWnd, UINT message, WPARAM id, kovra::LookupRequest request);
    CLookupWorker(const CLookupWorker&) = delete;
    CLookupWorker& operator=(const CLookupWorker&) = delete;

    WPARAM Id() const { return m_id; }
    // Ends the call at once (its socket closed); the message may still
    // come, and is to be ignored.
    void Abandon();
    // Valid once the message has arrived.
    const kovra::LookupOutcome& Outcome() const { return m_outcome; }

private:
    static UINT ThreadProc(LPVOID pParam);

    const HWND m_hWnd;
    const UINT m_message;
    const WPARAM m_id;
    const kovra::LookupRequest m_request;
    const std::shared_ptr<kovra::CallAbort> m_abort;
    kovra::LookupOutcome m_outcome;  // written by the worker before it posts
};
