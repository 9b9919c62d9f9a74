// SPDX-License-Identifier: GPL-3.0-or-later
#include "WinHttpExchange.h"

#include <cstring>

namespace kovra::winhttp {

// The event is auto-reset and starts unset, so each wait consumes one signal; Open treats a null
// handle here as out of memory.
Exchange::Exchange() : m_done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

Exchange::~Exchange() {
    if (m_done) CloseHandle(m_done);
}

Exchange* Exchange::Open(HINTERNET connection, const std::wstring& path, DWORD flags) {
    // The nothrow form yields null instead of throwing, so an allocation failure comes back as a
    // null return with ERROR_NOT_ENOUGH_MEMORY.
    auto* exchange = new (std::nothrow) Exchange;
    if (!exchange || !exchange->m_done) {
        delete exchange;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HINTERNET request = WinHttpOpenRequest(connection, L"POST", path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) {
        const DWORD error = GetLastError();
        delete exchange;
        SetLastError(error);
        return nullptr;
    }
    // The exchange's address becomes the handle's context value, and Callback casts it back on
    // every notification.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    const DWORD notifications =
        WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
        WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_HANDLES;
    if (!WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
        WinHttpSetStatusCallback(request, &Exchange::Callback, notifications, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
        const DWORD error = GetLastError();
        WinHttpCloseHandle(request);  // no callback of ours is in place to come
        delete exchange;
        SetLastError(error);
        return nullptr;
    }
    // WinHTTP's share, given back when the handle is gone (HANDLE_CLOSING).
    exchange->m_shares.fetch_add(1);
    // The handle is published only after set-up succeeded, so request() stays null for any failed
    // Open.
    exchange->m_request.store(request);
    return exchange;
}

void CALLBACK Exchange::Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                                 DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    // A notification without a context value has no exchange to update, so it is ignored.
    if (!exchange) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            exchange->m_connected.store(true);
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
            // Flags are OR-ed in, so several refusals on one request accumulate.
            if (information && length >= sizeof(DWORD))
                exchange->m_secureFlags.fetch_or(*static_cast<const DWORD*>(information));
            break;
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        // These completions carry no byte count, so the step finishes with zero bytes.
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            exchange->Finish(ERROR_SUCCESS, 0);
            break;
        case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
            // For a write, information points to the DWORD count of bytes written.
            exchange->Finish(ERROR_SUCCESS, information && length >= sizeof(DWORD)
                                                ? *static_cast<const DWORD*>(information)
                                                : 0);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            // For a read, length itself is the count of bytes read.
            exchange->Finish(ERROR_SUCCESS, length);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(information);
            const DWORD error =
                result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            exchange->Finish(error, 0);
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            // HANDLE_CLOSING is the handle's last notification, so WinHTTP's share is returned
            // here and may free the exchange.
            exchange->Release();
            break;
        default:
            break;
    }
}

void Exchange::Begin() {
    // Callers run this before starting the WinHTTP call; clearing afterwards could erase a
    // completion that arrived first.
    m_finished.store(false);
    m_error.store(ERROR_SUCCESS);
    m_bytes.store(0);
    ResetEvent(m_done);
}

void Exchange::Finish(DWORD error, DWORD bytes) {
    m_error.store(error);
    m_bytes.store(bytes);
    // The error and byte count are stored before the flag, so Await never sees finished with stale
    // results.
    m_finished.store(true);
    SetEvent(m_done);
}

DWORD Exchange::Await(DWORD waitMs) {
    // With waitMs 5000 the deadline is now plus 5000; waking at 2000 without a finish waits again
    // for the remaining 3000.
    const ULONGLONG end = GetTickCount64() + waitMs;
    while (!m_finished.load()) {
        if (m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return ERROR_WINHTTP_TIMEOUT;
        // Wakes come from Finish, from Cut or from the time-out, so the loop rechecks the flag and
        // the cut each time.
        WaitForSingleObject(m_done, static_cast<DWORD>(end - now));
    }
    // A cut that races a completion still reports cancelled.
    if (m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    return m_error.load();
}

DWORD Exchange::SendRequest(const std::wstring& headers, DWORD length, DWORD waitMs) {
    HINTERNET request = m_request.load();
    if (!request || m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    Begin();
    // A length of -1 marks the headers as null-terminated; length is the total body size that
    // later Write calls send.
    if (!WinHttpSendRequest(request,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA,
                            0, length, reinterpret_cast<DWORD_PTR>(this)))
        return GetLastError();
    return Await(waitMs);
}

DWORD Exchange::Write(const char* bytes, DWORD n, DWORD waitMs, DWORD& written) {
    written = 0;
    HINTERNET request = m_request.load();
    if (!request || m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    // WinHTTP reads from the exchange's copy, which outlives a wait given up.
    m_buffer.assign(bytes, bytes + n);
    Begin();
    // The count comes from WRITE_COMPLETE, so no count pointer is passed.
    if (!WinHttpWriteData(request, m_buffer.data(), n, nullptr)) return GetLastError();
    const DWORD error = Await(waitMs);
    if (error == ERROR_SUCCESS) written = m_bytes.load();
    return error;
}

DWORD Exchange::ReceiveResponse(DWORD waitMs) {
    HINTERNET request = m_request.load();
    if (!request || m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    Begin();
    if (!WinHttpReceiveResponse(request, nullptr)) return GetLastError();
    return Await(waitMs);
}

DWORD Exchange::Read(char* bytes, DWORD n, DWORD waitMs, DWORD& read) {
    read = 0;
    HINTERNET request = m_request.load();
    if (!request || m_cut.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    // WinHTTP reads into the exchange's buffer; bytes are copied out only after a successful wait.
    m_buffer.resize(n);
    Begin();
    if (!WinHttpReadData(request, m_buffer.data(), n, nullptr)) return GetLastError();
    const DWORD error = Await(waitMs);
    if (error != ERROR_SUCCESS) return error;
    // The copy is clamped to n, so a larger reported count cannot overrun the caller's buffer.
    read = m_bytes.load() < n ? m_bytes.load() : n;
    std::memcpy(bytes, m_buffer.data(), read);
    return ERROR_SUCCESS;
}

void Exchange::Cut() {
    // m_cut is stored before the event is set, so the woken Await returns cancelled.
    m_cut.store(true);
    SetEvent(m_done);
    // Swapping the handle for null means Cut and Close together close it only once.
    if (HINTERNET request = m_request.exchange(nullptr)) WinHttpCloseHandle(request);
}

void Exchange::Close() {
    if (HINTERNET request = m_request.exchange(nullptr)) WinHttpCloseHandle(request);
    // Only the caller's share is dropped here; WinHTTP's share goes when HANDLE_CLOSING arrives.
    Release();
}

void Exchange::Release() {
    // fetch_sub returns the prior count, so 1 means this was the last share.
    if (m_shares.fetch_sub(1) == 1) delete this;
}

}  // namespace kovra::winhttp
