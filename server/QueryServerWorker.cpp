// SPDX-License-Identifier: GPL-3.0-or-later
// The query service's workers: each answers whole requests from the queue
// with its own database connection and handler, and sends the answer.
#include <sys/socket.h>

#include <cerrno>

#include "AdminRoutes.h"
#include "QueryServerImpl.h"

namespace kovra::server {

namespace {

// An answer nearly always fits the socket's buffer: the worker sends it
// without waiting, which spares the event loop the work. True when the
// connection can be closed now; whatever remains is the loop's.
bool SendAtOnce(Connection& c) {
    c.input = std::string();
    while (c.written < c.output.size()) {
        const ssize_t n = ::send(c.fd, c.output.data() + c.written, c.output.size() - c.written,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n <= 0) return true;  // the client is gone
        c.written += static_cast<std::size_t>(n);
    }
    return !c.linger;  // else the loop reads what the client still sends
}

}  // namespace

void QueryServer::Impl::Worker::Run() {
    Connection* connection = nullptr;
    while (m_server.Pop(connection)) {
        Serve(*connection);
        m_server.Finished(connection, SendAtOnce(*connection));
    }
}

void QueryServer::Impl::Worker::Serve(Connection& connection) {
    // A peer that may not ask them gets what any unknown path gets.
    const AdminPath admin =
        connection.admin ? AdminPathOf(connection.input, connection.head) : AdminPath::None;
    if (admin != AdminPath::None) {
        connection.output = AdminAnswer(admin, *m_store, m_server.m_metrics, m_server.m_log);
        connection.linger = false;
        return;
    }
    SoapResult result = m_handler->Handle(connection.input, connection.head);
    if (result.databaseFailed) {
        m_server.m_log.DatabaseFailure(m_store->LastError(), Clock::now());
        m_server.m_metrics.DatabaseFailure();
    }
    connection.output = std::move(result.answer);
    connection.linger = result.linger;
    if (!result.outcome.empty()) {
        m_server.m_log.Request(connection.peer, result.kind, result.outcome.c_str());
        m_server.m_metrics.Request(
            result.outcome, std::chrono::duration<double>(Clock::now() - connection.whole).count());
    }
}

}  // namespace kovra::server
