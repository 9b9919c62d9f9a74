// SPDX-License-Identifier: GPL-3.0-or-later
// Ends a call of infoSoapProxy from another thread, e.g. when the window
// that waits for it closes: the call's socket is shut down (or, where a
// system library carries the connection, its cut is run), so whatever wait
// the call is in ends at once, and the call returns with an error instead
// of waiting out the service's time-outs.
#pragma once

#include <mutex>

#include "Socket.h"

namespace kovra {

class CallAbort {
public:
    // Thread-safe; the call it is given to fails from now on.
    void abort();
    bool aborted() const;

    // For the proxy: the call's socket while it is open. attach returns
    // false when abort came first (the socket is then shut down already).
    bool attach(os::SocketHandle socket);
    // For a connection that a system library carries (WinHTTP): cut(context)
    // runs once, under the abort's lock, when abort comes while attached,
    // and closes it. false when abort came first; cut is then not run.
    using Cut = void (*)(void* context);
    bool attach(Cut cut, void* context);
    // Before the socket (or the carried connection) is closed, so that
    // abort never touches a number the system may have given to another
    // file meanwhile.
    void detach();

private:
    mutable std::mutex m_mutex;
    bool m_aborted = false;
    os::SocketHandle m_socket = os::kNoSocket;
    Cut m_cut = nullptr;
    void* m_cutContext = nullptr;
};

}  // namespace kovra
