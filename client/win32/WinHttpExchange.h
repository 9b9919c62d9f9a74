// SPDX-License-Identifier: GPL-3.0-or-later
// One WinHTTP request on the process's asynchronous session, driven as a
// blocking call: each step is started and then waited for on the calling
// thread, within a bound, so that another thread's cut ends the wait at
// once. (A synchronous WinHTTP call cannot be relied on to end when its
// handle is closed from another thread: Wine's runs on to its time-out.)
// The bytes a step reads or writes live in the exchange, which WinHTTP's
// callbacks share: it is freed when both the caller and WinHTTP are done
// with it, so a step given up on can still complete harmlessly.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <string>
#include <vector>

namespace kovra::winhttp {

class Exchange {
public:
    // A POST request for path on connection (a handle of the asynchronous
    // session), with the status callback in place; null with GetLastError.
    static Exchange* Open(HINTERNET connection, const std::wstring& path, DWORD flags);

    // The request handle, for options; null once cut or closed.
    HINTERNET request() const { return m_request.load(); }

    // The steps; each returns ERROR_SUCCESS or the error (a WinHTTP one,
    // ERROR_WINHTTP_TIMEOUT when the wait ran out, or
    // ERROR_WINHTTP_OPERATION_CANCELLED when cut). waitMs bounds the wait
    // (WinHTTP's own time-outs are set a little below it).
    DWORD SendRequest(const std::wstring& headers, DWORD length, DWORD waitMs);
    DWORD Write(const char* bytes, DWORD n, DWORD waitMs, DWORD& written);
    DWORD ReceiveResponse(DWORD waitMs);
    DWORD Read(char* bytes, DWORD n, DWORD waitMs, DWORD& read);

    // What the callbacks saw: the TCP connection made, and the
    // WINHTTP_CALLBACK_STATUS_FLAG_* of a refused certificate.
    bool Connected() const { return m_connected.load(); }
    DWORD SecureFlags() const { return m_secureFlags.load(); }

    // From any thread, at most once before Close: the wait in progress
    // ends, and the request is closed.
    void Cut();
    // The caller's end: closes the request unless cut, and lets go of the
    // exchange (which is not to be used afterwards).
    void Close();

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

private:
    Exchange();
    ~Exchange();
    static void CALLBACK Callback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                                  DWORD length);
    void Begin();
    void Finish(DWORD error, DWORD bytes);
    DWORD Await(DWORD waitMs);
    void Release();

    std::atomic<HINTERNET> m_request{nullptr};
    HANDLE m_done = nullptr;  // an event, set when a step completes or on a cut
    std::atomic<bool> m_finished{false};
    std::atomic<DWORD> m_error{ERROR_SUCCESS};
    std::atomic<DWORD> m_bytes{0};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_connected{false};
    std::atomic<DWORD> m_secureFlags{0};
    std::vector<char> m_buffer;     // what WinHTTP writes from or reads into
    std::atomic<long> m_shares{1};  // the caller's, and WinHTTP's while the handle lives
};

}  // namespace kovra::winhttp
