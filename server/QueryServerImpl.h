// SPDX-License-Identifier: GPL-3.0-or-later
// Inside QueryServer: a client's connection, the event loop that owns the
// connections (QueryServer.cpp), and the workers it hands whole requests
// to (QueryServerWorker.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AdminAccess.h"
#include "DeviceStore.h"
#include "KovraVersion.h"
#include "Listeners.h"
#include "QueryServer.h"
#include "RequestFraming.h"
#include "RequestLog.h"
#include "ServerMetrics.h"
#include "SoapHandler.h"

namespace kovra::server {

using Clock = std::chrono::steady_clock;

// One client's connection. It belongs to the event loop, except while it is
// queued: then the worker that took it has it until it hands it back.
struct Connection {
    enum class Phase { Reading, Queued, Writing, Draining };
    int fd = -1;
    std::string peer;              // "127.0.0.1:51234", for the log
    std::string group;             // the peer's PeerGroup, for the per-peer cap
    bool admin = false;            // the peer may ask the admin paths (--admin-allow)
    Clock::time_point accepted{};  // when it was taken in
    Clock::time_point whole{};     // when the request was whole (or cut off)
    Phase phase = Phase::Reading;
    bool watched = false;  // registered with epoll
    std::multimap<Clock::time_point, Connection*>::iterator deadline;
    bool hasDeadline = false;
    // Its place among the connections that may make room for a newer one
    // (m_reading or m_draining), oldest first; null when in neither.
    std::list<Connection*>* list = nullptr;
    std::list<Connection*>::iterator listedAt;

    std::string input;  // the request as far as it has arrived
    RequestHead head;   // its framing, once the head is whole

    std::string output;  // the answer
    std::size_t written = 0;
    bool linger = false;  // drain the client's input before closing
    std::size_t drained = 0;

    // The request's full length, once the head is known.
    std::size_t Whole() const { return head.headLength ? head.headLength + head.bodyLength : 0; }
};

class QueryServer::Impl {
public:
    explicit Impl(ServerOptions options)
        : m_options(std::move(options)),
          m_log(m_options.log),
          m_metrics(IsPostgres(m_options.databasePath) ? "postgresql" : "sqlite", KOVRA_VERSION),
          m_admin(m_options.adminAllow) {}
    ~Impl() { Stop(); }

    bool Start(std::string* error);
    void Stop();
    void BeginStop();
    const ServerOptions& Options() const { return m_options; }

    int m_port = 0;
    std::vector<std::string> m_addresses;
    int m_maxConnections = 0;
    int m_freeDescriptors = 0;  // after start-up, before any connection
    std::int64_t m_demoKeyCredits = 0;

private:
    class Worker;

    void EventLoop();
    bool Accept(int listener, Clock::time_point now);
    void Refuse(int fd, const std::string& peer, const std::string& group, const char* outcome,
                Clock::time_point now);
    bool MakeRoom(Clock::time_point now);
    void StopAccepting(Clock::time_point now, Clock::time_point graceEnd);
    void AnswerUnserved();
    bool Read(Connection& c);
    void Dispatch(Connection& c);
    void TakeFinished(Clock::time_point now);
    void Write(Connection& c, Clock::time_point now);
    void FinishWriting(Connection& c, Clock::time_point now);
    void Drain(Connection& c);
    void Expire(Clock::time_point now);
    void Watch(Connection& c, unsigned events);
    void Unwatch(Connection& c);
    void SetDeadline(Connection& c, Clock::time_point when);
    void ClearDeadline(Connection& c);
    void List(Connection& c, std::list<Connection*>& list);
    void Unlist(Connection& c);
    void Close(Connection& c);
    bool Pop(Connection*& out);
    void Finished(Connection* c, bool closeNow);

    const ServerOptions m_options;
    RequestLog m_log;
    ServerMetrics m_metrics;
    const AdminAccess m_admin;
    Listeners m_listeners;
    int m_epoll = -1;
    int m_wakeFd = -1;                // eventfd: a worker finished, or Stop() was called
    std::string m_timeoutAnswer;      // the 408 answer, rendered by the runtime
    std::string m_unavailableAnswer;  // the 503 for requests a stop leaves unserved

    // Owned by the event loop (and by Stop() once the loop has ended).
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::multimap<Clock::time_point, Connection*> m_deadlines;
    std::unordered_map<std::string, int> m_perPeer;  // open connections by peer group
    // When every place is taken, the oldest connection without a whole
    // request yet makes room, or else the oldest whose answer is out.
    std::list<Connection*> m_reading;
    std::list<Connection*> m_draining;
    Clock::time_point m_acceptPausedUntil{};

    // Shared by the loop and the workers.
    std::mutex m_mutex;
    std::condition_variable m_queueChanged;
    std::deque<Connection*> m_ready;        // whole requests waiting for a worker
    std::deque<Connection*> m_readyCutOff;  // requests the client ended early
    std::vector<Connection*> m_finished;    // answers waiting to be written
    bool m_stopping = false;                // the workers end
    std::atomic<bool> m_stopRequested{false};

    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
    std::thread m_loop;
    std::atomic<bool> m_started{false};
};

// One worker thread's own database connection and request handler. It takes
// whole requests from the queue, has the handler answer them and sends the
// answer; no slow client can hold it, since it never waits on a socket.
class QueryServer::Impl::Worker {
public:
    Worker(Impl& server, std::unique_ptr<DeviceStore> store, std::unique_ptr<SoapHandler> handler)
        : m_server(server), m_store(std::move(store)), m_handler(std::move(handler)) {}

    void Run();

    std::string HttpError(int status) { return m_handler->HttpError(status); }

private:
    void Serve(Connection& connection);

    Impl& m_server;
    std::unique_ptr<DeviceStore> m_store;
    std::unique_ptr<SoapHandler> m_handler;  // answers from m_store
};

}  // namespace kovra::server
