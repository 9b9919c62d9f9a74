// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallAbort.h"

namespace kovra {

void CallAbort::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    // Wakes a poll or recv on the socket in the calling thread; the socket
    // itself is still closed by its owner.
    os::ShutdownSocket(m_socket);
    if (m_cut) m_cut(m_cutContext);
    m_cut = nullptr;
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

bool CallAbort::attach(Cut cut, void* context) {
    std::lock_guard lock(m_mutex);
    if (m_aborted) return false;
    m_cut = cut;
    m_cutContext = context;
    return true;
}

void CallAbort::detach() {
    std::lock_guard lock(m_mutex);
    m_socket = os::kNoSocket;
    m_cut = nullptr;
    m_cutContext = nullptr;
}

}  // namespace kovra
