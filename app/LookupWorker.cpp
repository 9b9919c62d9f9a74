#include "LookupWorker.h"

#include <utility>

CLookupWorker::CLookupWorker(HWND hWnd, UINT message, WPARAM id, kovra::LookupRequest request)
    : m_hWnd(hWnd),
      m_message(message),
      m_id(id),
      m_request(std::move(request)),
      m_abort(std::make_shared<kovra::CallAbort>()) {}

std::shared_ptr<CLookupWorker> CLookupWorker::Start(HWND hWnd, UINT message, WPARAM id,
                                                    kovra::LookupRequest request) {
    auto job = std::make_shared<CLookupWorker>(hWnd, message, id, std::move(request));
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
    CLookupWorker& job = **param;
    job.m_outcome = kovra::RunLookup(job.m_request, job.m_abort);
    // An abandoned job tells nobody: the window may be gone, or busy with
    // another lookup.
    if (!job.m_abort->aborted()) ::PostMessageW(job.m_hWnd, job.m_message, job.m_id, 0);
    return 0;
}
