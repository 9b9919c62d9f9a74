// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallAbort.h"

namespace kovra {

void CallAbort::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    // Wakes a poll or recv on the socket in the calling thread; the socket
    // itself is still closed by its owner.
    os::ShutdownSocket(m_socket);
}

bool CallAbort::aborted() const {
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

bool CallAbort::attach(os::SocketHandle socket) {
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    if (m_aborted) os::ShutdownSocket(socket);
    return !m_aborted;
}

void CallAbort::detach() {
    std::lock_guard lock(m_mutex);
    m_socket = os::kNoSocket;
}

}  // namespace kovra
