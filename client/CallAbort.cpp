// SPDX-License-Identifier: GPL-3.0-or-later
#include "CallAbort.h"

#include <sys/socket.h>

namespace kovra {

void CallAbort::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    // Wakes a poll or recv on the socket in the calling thread; the socket
    // itself is still closed by its owner.
    if (m_socket >= 0) ::shutdown(m_socket, SHUT_RDWR);
}

bool CallAbort::aborted() const {
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

bool CallAbort::attach(int socket) {
    std::lock_guard lock(m_mutex);
    m_socket = socket;
    if (m_aborted && socket >= 0) ::shutdown(socket, SHUT_RDWR);
    return !m_aborted;
}

void CallAbort::detach() {
    std::lock_guard lock(m_mutex);
    m_socket = -1;
}

}  // namespace kovra
