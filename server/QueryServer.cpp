// SPDX-License-Identifier: GPL-3.0-or-later
// The event loop: accepting, reading whole requests, queueing them for the
// workers, writing answers, deadlines and the stop.
#include "QueryServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "AdminAccess.h"
#include "DeviceStore.h"
#include "KovraVersion.h"
#include "Listeners.h"
#include "QueryServerImpl.h"
#include "RequestFraming.h"
#include "RequestLog.h"
#include "SeedData.h"
#include "ServerMetrics.h"
#include "SoapHandler.h"

namespace kovra::server {

namespace {

// At a stop, a connection that has long been open without asking anything
// has this long for its request to arrive. One taken in at the stop, or
// just before it, has the stop's whole grace: its client has only just
// connected, and on a busy machine its request may take a while to be sent.
constexpr auto kStopIdleGrace = std::chrono::milliseconds(250);
// After an error answer the client's remaining input is read and dropped for
// a while, so that closing with unread input does not reset the connection
// before the client has read the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr int kAcceptBatch = 256;
// At a stop, the connections waiting in the listen backlog are taken in at
// most this many batches before the listeners close.
constexpr int kStopAcceptBatches = 64;
constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// epoll tags below this are listeners (their index) or the wake descriptor;
// anything else is a Connection's address.
constexpr std::uint64_t kWakeTag = 1024;

}  // namespace

QueryServer::QueryServer(ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

QueryServer::~QueryServer() = default;

bool QueryServer::Start(std::string* error) { return m_impl->Start(error); }

void QueryServer::Stop() { m_impl->Stop(); }

void QueryServer::BeginStop() { m_impl->BeginStop(); }

int QueryServer::Port() const { return m_impl->m_port; }

std::vector<std::string> QueryServer::Addresses() const { return m_impl->m_addresses; }

int QueryServer::MaxConnections() const { return m_impl->m_maxConnections; }

int QueryServer::FreeDescriptors() const { return m_impl->m_freeDescriptors; }

std::int64_t QueryServer::DemoKeyCredits() const { return m_impl->m_demoKeyCredits; }

std::string QueryServer::Caps() const {
    const ServerOptions& o = m_impl->Options();
    return "connections: at most " + std::to_string(MaxConnections()) + " in all (" +
           std::to_string(FreeDescriptors()) + " descriptors free after start-up), " +
           std::to_string(o.maxPeerConnections) + " from one peer (IPv4 /" +
           std::to_string(o.ipv4PeerPrefix) + ", IPv6 /" + std::to_string(o.ipv6PeerPrefix) + ")";
}

bool QueryServer::Impl::Start(std::string* error) {
    if (m_started) {
        if (error) *error = "already started";
        return false;
    }
    const int workers = m_options.workers > 0 ? m_options.workers : 1;
    const int descriptorLimit = RaiseDescriptorLimit();
    std::vector<std::unique_ptr<DeviceStore>> stores;
    std::vector<std::unique_ptr<SoapHandler>> handlers;
    for (int i = 0; i < workers; ++i) {
        std::string why;
        auto store = OpenStore(m_options.databasePath, m_options.secretFile, &why,
                               m_options.demoKey ? DemoKey::With : DemoKey::Without);
        if (!store) {
            if (error) {
                *error = "cannot open the database " + PrintableDatabase(m_options.databasePath) +
                         ": " + why;
            }
            return false;
        }
        store->SetBusyPatience(std::chrono::milliseconds(m_options.busyPatienceMillis));
        if (i == 0) m_demoKeyCredits = store->Credits(kDemoKey).value_or(0);
        auto handler = SoapHandler::Create(*store, m_options, error);
        if (!handler) return false;
        stores.push_back(std::move(store));
        handlers.push_back(std::move(handler));
    }
    if (!OpenListeners(m_options.listen, m_options.port, m_listeners, error)) return false;
    m_port = m_listeners.port;
    m_addresses = m_listeners.addresses;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_wakeFd < 0 || m_epoll < 0) {
        if (error) *error = std::string("event loop: ") + std::strerror(errno);
        m_listeners.Close();
        if (m_wakeFd >= 0) ::close(m_wakeFd);
        if (m_epoll >= 0) ::close(m_epoll);
        m_wakeFd = m_epoll = -1;
        return false;
    }
    for (std::size_t i = 0; i < m_listeners.sockets.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listeners.sockets[i], &ev);
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake);
    // Everything but the connections is open now: the databases, the
    // handlers, the listeners and the loop's own descriptors.
    m_freeDescriptors = std::max(0, descriptorLimit - OpenDescriptors());
    m_maxConnections = ConnectionCap(m_freeDescriptors, workers, m_options.maxConnections);

    m_stopping = false;
    m_stopRequested = false;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        m_workers.push_back(
            std::make_unique<Worker>(*this, std::move(stores[i]), std::move(handlers[i])));
    }
    m_timeoutAnswer = m_workers.front()->HttpError(408);
    m_unavailableAnswer = m_workers.front()->HttpError(503);
    for (auto& worker : m_workers) {
        m_threads.emplace_back([w = worker.get()] { w->Run(); });
    }
    m_loop = std::thread([this] { EventLoop(); });
    m_started = true;
    return true;
}

void QueryServer::Impl::EventLoop() {
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    bool stopping = false;
    Clock::time_point graceEnd{};
    for (;;) {
        // Sleep until the next deadline at most.
        int timeout = -1;
        auto next = Clock::time_point::max();
        if (!m_deadlines.empty()) next = m_deadlines.begin()->first;
        if (stopping) next = std::min(next, graceEnd);
        if (m_acceptPausedUntil != Clock::time_point{}) next = std::min(next, m_acceptPausedUntil);
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const int n = ::epoll_wait(m_epoll, events, kBatch, timeout);
        if (n < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag < kWakeTag) {
                if (!stopping && tag < m_listeners.sockets.size()) {
                    Accept(m_listeners.sockets[tag], now);
                }
            } else if (tag == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
            } else {
                Connection& c = *reinterpret_cast<Connection*>(tag);
                switch (c.phase) {
                    case Connection::Phase::Reading:
                        Read(c);
                        break;
                    case Connection::Phase::Writing:
                        Write(c, now);
                        break;
                    case Connection::Phase::Draining:
                        Drain(c);
                        break;
                    case Connection::Phase::Queued:
                        break;
                }
            }
        }
        TakeFinished(now);
        Expire(now);
        if (m_acceptPausedUntil != Clock::time_point{} && now >= m_acceptPausedUntil) {
            m_acceptPausedUntil = {};
            for (std::size_t i = 0; i < m_listeners.sockets.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners.sockets[i], &ev);
            }
        }

        if (!stopping && m_stopRequested) {
            // Later clients are refused; connections that asked nothing go
            // now, the others have a short grace to be answered.
            stopping = true;
            graceEnd = now + std::chrono::milliseconds(m_options.stopGraceMillis);
            StopAccepting(now, graceEnd);
        }
        if (stopping && (m_connections.empty() || Clock::now() >= graceEnd)) break;
    }
    AnswerUnserved();
    // What is left and not in a worker's hands is broken off.
    std::vector<Connection*> left;
    for (auto& [c, owned] : m_connections) {
        if (c->phase != Connection::Phase::Queued) left.push_back(c);
    }
    for (Connection* c : left) Close(*c);
}

void QueryServer::Impl::StopAccepting(Clock::time_point now, Clock::time_point graceEnd) {
    // Clients whose handshake is done wait in the backlog, often with their
    // request sent: closing the listeners would reset them. They are taken
    // in first; only one that completes its handshake in the moment between
    // the last accept and the close is still reset by the kernel.
    for (int fd : m_listeners.sockets) {
        for (int batch = 0; batch < kStopAcceptBatches && !Accept(fd, now); ++batch) {
        }
    }
    m_listeners.Close();  // from now on, "connection refused"
    // Whatever is in the buffers of the connections is read: a request that
    // is whole there is served; a connection that sent nothing goes once its
    // request has had time to arrive. Closing it at once lost the requests
    // of clients taken in just now, their bytes still in flight; a quarter
    // of a second lost them too when the machine was busy.
    std::vector<Connection*> reading(m_reading.begin(), m_reading.end());
    for (Connection* c : reading) {
        if (!Read(*c) || c->phase != Connection::Phase::Reading || !c->input.empty()) continue;
        const bool takenInLately = c->accepted + kStopIdleGrace > now;
        const Clock::time_point end =
            takenInLately ? graceEnd : std::min(graceEnd, now + kStopIdleGrace);
        if (!c->hasDeadline || c->deadline->first > end) SetDeadline(*c, end);
    }
}

void QueryServer::Impl::AnswerUnserved() {
    // Whole requests that no worker took within the grace: nothing of them
    // was done, and the client is told so rather than cut off.
    std::deque<Connection*> unserved;
    {
        std::lock_guard lock(m_mutex);
        unserved.swap(m_ready);
    }
    for (Connection* c : unserved) {
        m_log.Request(c->peer, "-", "http-503");
        ::send(c->fd, m_unavailableAnswer.data(), m_unavailableAnswer.size(),
               MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(c->fd, SHUT_WR);
        Close(*c);
    }
}

// True when the backlog is empty (or accepting has to pause).
bool QueryServer::Impl::Accept(int listener, Clock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors despite the cap: pause accepting briefly
                // rather than spin on a listener that stays readable.
                m_acceptPausedUntil = now + std::chrono::milliseconds(100);
                for (std::size_t l = 0; l < m_listeners.sockets.size(); ++l) {
                    epoll_event ev{};
                    ev.data.u64 = l;
                    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners.sockets[l], &ev);
                }
            }
            return true;
        }
        std::string group = PeerGroup(peer, m_options.ipv4PeerPrefix, m_options.ipv6PeerPrefix);
        // Beyond the per-peer cap a connection is closed at once: queueing it
        // would only make it wait behind the ones that hold the service.
        // Connections the workers have just closed count no more.
        auto atPeerCap = [&] {
            const auto it = m_perPeer.find(group);
            return it != m_perPeer.end() && it->second >= m_options.maxPeerConnections;
        };
        if (static_cast<int>(m_connections.size()) >= m_maxConnections || atPeerCap()) {
            TakeFinished(now);
        }
        if (atPeerCap()) {
            Refuse(fd, PeerName(peer), group, "refused-peer-limit", now);
            continue;
        }
        // With every place taken, an idle connection makes room; only when
        // all have a whole request in hand is the newcomer refused.
        if (!MakeRoom(now)) {
            Refuse(fd, PeerName(peer), group, "refused-connection-limit", now);
            continue;
        }
        ++m_perPeer[group];
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.fd = fd;
        c.peer = PeerName(peer);
        c.group = std::move(group);
        c.admin = m_admin.Allows(peer);
        c.accepted = now;
        m_connections.emplace(&c, std::move(owned));
        m_metrics.OpenConnections(static_cast<std::int64_t>(m_connections.size()));
        List(c, m_reading);
        SetDeadline(c, now + std::chrono::milliseconds(m_options.requestTimeoutMillis));
        // A client usually sends its request right after connecting: read
        // it now, and only wait for it through epoll when it is not all here.
        Read(c);
    }
    return false;
}

void QueryServer::Impl::Refuse(int fd, const std::string& peer, const std::string& group,
                               const char* outcome, Clock::time_point now) {
    ::close(fd);
    m_log.Refused(peer, outcome, now, group);
    m_metrics.Refused(outcome);
}

// Closes the oldest connections without a whole request, then those whose
// answer is out, until one place is free; false when every connection has a
// request in hand.
bool QueryServer::Impl::MakeRoom(Clock::time_point now) {
    while (static_cast<int>(m_connections.size()) >= m_maxConnections) {
        if (!m_reading.empty()) {
            Connection& oldest = *m_reading.front();
            // What it sent may be in its buffer still, unread: a request
            // whole there is served, not dropped.
            if (!Read(oldest) || oldest.phase != Connection::Phase::Reading) continue;
            m_log.Refused(oldest.peer, "closed-for-newer-connection", now, oldest.group);
            m_metrics.Refused("closed-for-newer-connection");
            Close(oldest);
        } else if (!m_draining.empty()) {
            Close(*m_draining.front());  // answered; only its input was still read
        } else {
            return false;
        }
    }
    return true;
}

// False when the connection was closed.
bool QueryServer::Impl::Read(Connection& c) {
    char buffer[4096];
    for (;;) {
        const std::size_t limit = c.Whole() ? c.Whole() : kHeadAllowance;
        if (c.input.size() >= limit) break;
        const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, limit - c.input.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.watched) Watch(c, EPOLLIN);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The client ended (or broke) its side before a whole request:
            // the runtime answers what there is, as it would on a socket.
            if (c.input.empty()) {
                Close(c);
                return false;
            }
            Dispatch(c);
            return true;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
        if (!c.head.headLength) {
            // The worker's handler is given this, so the head is read once.
            c.head = ScanHead(c.input, m_options.maxRequestBytes);
            if (c.head.expectContinue && c.input.size() < c.Whole()) {
                // The client waits for this before it sends the body. A body
                // that will be refused gets no such invitation: its head is
                // answered at once.
                ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
            }
        }
    }
    Dispatch(c);
    return true;
}

void QueryServer::Impl::Dispatch(Connection& c) {
    Unwatch(c);
    ClearDeadline(c);
    Unlist(c);
    c.phase = Connection::Phase::Queued;
    c.whole = Clock::now();
    {
        std::lock_guard lock(m_mutex);
        // Whole requests first: a flood of connections that ended early (and
        // whose answers mostly go nowhere) must not delay them.
        (c.input.size() >= c.Whole() && c.Whole() ? m_ready : m_readyCutOff).push_back(&c);
    }
    m_queueChanged.notify_one();
}

bool QueryServer::Impl::Pop(Connection*& out) {
    std::unique_lock lock(m_mutex);
    m_queueChanged.wait(
        lock, [this] { return m_stopping || !m_ready.empty() || !m_readyCutOff.empty(); });
    if (m_stopping) return false;
    auto& queue = m_ready.empty() ? m_readyCutOff : m_ready;
    out = queue.front();
    queue.pop_front();
    return true;
}

void QueryServer::Impl::Finished(Connection* c, bool closeNow) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (closeNow) {
            // Closed under the lock: once a client can see the end of its
            // connection, the loop finds it among the finished ones, and does
            // not count it against a cap any more.
            ::shutdown(c->fd, SHUT_WR);
            ::close(c->fd);
            c->fd = -1;
        }
        wake = m_finished.empty();  // else the loop has been woken already
        m_finished.push_back(c);
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void QueryServer::Impl::TakeFinished(Clock::time_point now) {
    std::vector<Connection*> finished;
    {
        std::lock_guard lock(m_mutex);
        finished.swap(m_finished);
    }
    for (Connection* c : finished) {
        if (c->fd < 0) {
            Close(*c);  // answered and closed by the worker
            continue;
        }
        c->phase = Connection::Phase::Writing;
        SetDeadline(*c, now + std::chrono::seconds(m_options.sendTimeoutSeconds));
        Write(*c, now);
    }
}

void QueryServer::Impl::Write(Connection& c, Clock::time_point now) {
    while (c.written < c.output.size()) {
        const ssize_t n =
            ::send(c.fd, c.output.data() + c.written, c.output.size() - c.written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(c, EPOLLOUT);
            return;
        }
        if (n <= 0) {
            Close(c);  // the client is gone
            return;
        }
        c.written += static_cast<std::size_t>(n);
    }
    FinishWriting(c, now);
}

void QueryServer::Impl::FinishWriting(Connection& c, Clock::time_point now) {
    ::shutdown(c.fd, SHUT_WR);
    if (!c.linger) {
        Close(c);
        return;
    }
    c.output = std::string();
    c.phase = Connection::Phase::Draining;
    List(c, m_draining);
    SetDeadline(c, now + kDrainTime);
    Watch(c, EPOLLIN);
    Drain(c);
}

void QueryServer::Impl::Drain(Connection& c) {
    char buffer[4096];
    while (c.drained < kDrainLimit) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) break;
        c.drained += static_cast<std::size_t>(n);
    }
    Close(c);
}

void QueryServer::Impl::Expire(Clock::time_point now) {
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection& c = *m_deadlines.begin()->second;
        ClearDeadline(c);
        if (c.phase == Connection::Phase::Reading && !c.input.empty()) {
            // A request begun but not whole in time: say so, then close. A
            // connection that never asked anything is closed without a word.
            m_log.Request(c.peer, "-", "http-408");
            m_metrics.Timeout();
            Unlist(c);
            c.input = std::string();
            c.output = m_timeoutAnswer;
            c.linger = true;
            c.phase = Connection::Phase::Writing;
            SetDeadline(c, now + std::chrono::seconds(m_options.sendTimeoutSeconds));
            Write(c, now);
        } else {
            Close(c);
        }
    }
}

void QueryServer::Impl::Watch(Connection& c, unsigned events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = reinterpret_cast<std::uint64_t>(&c);
    ::epoll_ctl(m_epoll, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
    c.watched = true;
}

void QueryServer::Impl::Unwatch(Connection& c) {
    if (c.watched) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
}

void QueryServer::Impl::SetDeadline(Connection& c, Clock::time_point when) {
    ClearDeadline(c);
    c.deadline = m_deadlines.emplace(when, &c);
    c.hasDeadline = true;
}

void QueryServer::Impl::ClearDeadline(Connection& c) {
    if (c.hasDeadline) m_deadlines.erase(c.deadline);
    c.hasDeadline = false;
}

void QueryServer::Impl::List(Connection& c, std::list<Connection*>& list) {
    Unlist(c);
    c.list = &list;
    c.listedAt = list.insert(list.end(), &c);
}

void QueryServer::Impl::Unlist(Connection& c) {
    if (c.list) c.list->erase(c.listedAt);
    c.list = nullptr;
}

void QueryServer::Impl::Close(Connection& c) {
    Unwatch(c);
    ClearDeadline(c);
    Unlist(c);
    if (c.fd >= 0) ::close(c.fd);
    if (auto it = m_perPeer.find(c.group); it != m_perPeer.end() && --it->second <= 0) {
        m_perPeer.erase(it);
    }
    m_connections.erase(&c);  // the last use of c
    m_metrics.OpenConnections(static_cast<std::int64_t>(m_connections.size()));
}

// Not while another thread may call Stop(), which closes the wake descriptor.
void QueryServer::Impl::BeginStop() {
    if (!m_started) return;
    m_stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void QueryServer::Impl::Stop() {
    if (!m_started.exchange(false)) return;
    m_stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_loop.join();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    m_workers.clear();
    // Requests still waiting for a worker, or answered after the grace.
    std::vector<Connection*> left;
    for (auto& [c, owned] : m_connections) left.push_back(c);
    for (Connection* c : left) Close(*c);
    m_ready.clear();
    m_readyCutOff.clear();
    m_finished.clear();
    m_listeners.Close();
    ::close(m_epoll);
    ::close(m_wakeFd);
    m_epoll = m_wakeFd = -1;
}

}  // namespace kovra::server
