// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupWorker.h"

#include <utility>

#include "Engine.h"

CLookupWorker::CLookupWorker(HWND hWnd, UINT message, WPARAM id,
                             std::vector<kovra::LookupRequest> requests)
    : m_hWnd(hWnd),
      m_message(message),
      m_id(id),
      m_requests(std::move(requests)),
      m_abort(std::make_shared<kovra::CallAbort>()),
      m_outcomes(m_requests.size()) {}

std::shared_ptr<CLookupWorker> CLookupWorker::Start(HWND hWnd, UINT message, WPARAM id,
                                                    std::vector<kovra::LookupRequest> requests) {
    auto job = std::make_shared<CLookupWorker>(hWnd, message, id, std::move(requests));
    // The thread's own reference keeps the job alive however long the
    // window lives.
    auto* param = new std::shared_ptr<CLookupWorker>(job);
    if (!AfxBeginThread(&CLookupWorker::ThreadProc, param)) {
        delete param;
        return nullptr;
    }
    return job;
}

void CLookupWorker::Abandon() { m_abort->abort(); }

UINT CLookupWorker::ThreadProc(LPVOID pParam) {
    const std::unique_ptr<std::shared_ptr<CLookupWorker>> param(
        static_cast<std::shared_ptr<CLookupWorker>*>(pParam));
    (*param)->Run();
    return 0;
}

void CLookupWorker::Run() {
    // Loaded already by the window that asked.
    kovra::Engine* const engine = kovra::LoadEngine();
    int failuresInARow = 0;
    for (std::size_t i = 0; i < m_requests.size(); ++i) {
        if (m_abort->aborted()) return;
        if (engine) {
            m_outcomes[i] = engine->RunLookup(m_requests[i], m_abort);
        } else {
            // As a call that got no answer (SOAP_EOF).
            m_outcomes[i].error = -1;
            m_outcomes[i].reason = kovra::EngineLoadError();
        }
        // An abandoned job tells nobody: the window may be gone, or busy
        // with other lookups.
        if (m_abort->aborted()) return;
        failuresInARow = m_outcomes[i].ok() ? 0 : failuresInARow + 1;
        const bool last = i + 1 == m_requests.size() || failuresInARow == kMaxFailuresInARow;
        m_ready.store(i + 1);
        if (last || !m_paused.load())
            ::PostMessageW(m_hWnd, m_message, m_id, static_cast<LPARAM>(i));
        if (failuresInARow == kMaxFailuresInARow) return;
    }
}
