// SPDX-License-Identifier: GPL-3.0-or-later
// The network side of the query service: one event-loop thread that accepts
// connections and reads requests and writes answers without blocking, and a
// pool of worker threads, each with its own gSOAP context and database
// connection, that is only given whole requests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ServerOptions.h"

namespace kovra::server {

class QueryServer {
public:
    explicit QueryServer(ServerOptions options);
    ~QueryServer();
    QueryServer(const QueryServer&) = delete;
    QueryServer& operator=(const QueryServer&) = delete;

    // Opens the database (creating it when new), binds every address and
    // starts the threads. False with a message when any of that fails.
    bool Start(std::string* error);

    // The bound port, also when the options asked for 0.
    int Port() const { return m_port; }
    // "127.0.0.1:22689", "[::1]:22689", one per listening socket.
    std::vector<std::string> Addresses() const { return m_addresses; }
    // The cap on all open connections in force (after Start).
    int MaxConnections() const { return m_maxConnections; }

    // Stops accepting, lets requests in progress finish for a short while,
    // then breaks off what is left and joins the threads. Idempotent.
    void Stop();

    // Internal to the implementation; public for its worker callbacks.
    struct Connection;
    class Worker;
    void Log(const std::string& peer, const char* kind, const char* outcome);
    // Why lookups get the database fault, for the operator: at most one line
    // every 10 s, since every lookup meets the same cause.
    void ReportDatabaseFailure(const std::string& why);

private:
    using Clock = std::chrono::steady_clock;

    bool Bind(std::string* error);
    void EventLoop();
    void Accept(int listener, Clock::time_point now);
    void Refuse(int fd, const std::string& peer, const char* outcome, Clock::time_point now);
    void Read(Connection& c);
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
    void Close(Connection& c);
    bool Pop(Connection*& out);
    void Finished(Connection* c, bool closeNow);

    ServerOptions m_options;
    int m_port = 0;
    int m_maxConnections = 0;
    std::vector<int> m_listeners;
    std::vector<std::string> m_addresses;
    int m_epoll = -1;
    int m_wakeFd = -1;            // eventfd: a worker finished, or Stop() was called
    std::string m_timeoutAnswer;  // the 408 answer, rendered by the runtime

    // Owned by the event loop (and by Stop() once the loop has ended).
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::multimap<Clock::time_point, Connection*> m_deadlines;
    std::unordered_map<std::string, int> m_perPeer;  // open connections by peer address
    std::unordered_map<std::string, Clock::time_point> m_refusalLogged;
    Clock::time_point m_acceptPausedUntil{};

    // Shared by the loop and the workers.
    std::mutex m_mutex;
    std::condition_variable m_queueChanged;
    std::deque<Connection*> m_ready;        // whole requests waiting for a worker
    std::deque<Connection*> m_readyCutOff;  // requests the client ended early
    std::vector<Connection*> m_finished;    // answers waiting to be written
    bool m_stopping = false;                // the workers end
    std::atomic<bool> m_stopRequested{false};

    std::mutex m_logMutex;
    std::chrono::steady_clock::time_point m_lastDatabaseReport{};  // under m_logMutex
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<std::thread> m_threads;
    std::thread m_loop;
    std::atomic<bool> m_started{false};
};

}  // namespace kovra::server
