// SPDX-License-Identifier: GPL-3.0-or-later
// Real processes for the tests that share a database between several:
// kovra-server instances, the sqlite3 shell, a child under a file-size limit
// or running as another user. Every wait is bounded; every process is ended
// by its own pid. Also databases as earlier versions wrote them.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kovra::test {

struct SpawnOptions {
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE of the child, in bytes
    std::optional<uid_t> uid;             // run as this user (and gid), needs root
    gid_t gid = 0;
    std::string input;  // standard input
    // "NAME=value" entries for the child, replacing the same names of the
    // test's own environment, which stays as it is.
    std::vector<std::string> env;
    // Sent to the child when the thread that started it ends, so a killed
    // test leaves no server behind (0: none).
    int parentDeathSignal = 0;
    // The child's working folder; empty for the test's own. A child of
    // another user may not be able to enter the build tree.
    std::string workingDirectory;
};

// A child whose standard output and error are read through one pipe.
class Process {
public:
    Process(const std::string& program, std::vector<std::string> args,
            const SpawnOptions& options = {});
    ~Process();  // SIGKILL when still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Reads output until it matches or the bound passes; the first submatch,
    // or empty.
    std::string WaitFor(const std::regex& pattern,
                        std::chrono::milliseconds bound = std::chrono::seconds(20));
    // Waits for the end within the bound (then kills); the exit status, 128 +
    // the signal, or -1 when the bound passed.
    int Wait(std::chrono::milliseconds bound = std::chrono::seconds(20));
    void Signal(int sig);
    std::string Output() const;

private:
    void Read();

    pid_t m_pid = -1;
    int m_out = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_ended = false;
    std::thread m_reader;
};

// The full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

// kovra-server on a free loopback port with the given database, and any
// further arguments (--secret-file, for one).
class ServerProcess {
public:
    ServerProcess(const std::string& exe, const std::string& db, const SpawnOptions& options = {},
                  const std::vector<std::string>& moreArgs = {});
    bool Listening() const { return !m_port.empty(); }
    std::string Endpoint() const { return "http://127.0.0.1:" + m_port + "/info.asmx"; }
    Process& Child() { return m_process; }

private:
    Process m_process;
    std::string m_port;
};

// Threads making paid lookups one after the other with one key, over the
// endpoints given, counting the paid answers that arrived.
class PaidLoad {
public:
    PaidLoad(std::string key, int threads);
    ~PaidLoad();
    PaidLoad(const PaidLoad&) = delete;
    PaidLoad& operator=(const PaidLoad&) = delete;

    void AddEndpoint(const std::string& endpoint);
    // Stops sending to the endpoint and waits for its lookups under way.
    void RemoveEndpoint(const std::string& endpoint);
    void Stop();

    long Paid() const { return m_paid; }
    // Lookups without a paid answer: the server may or may not have charged
    // them (killed after the spend, before the answer).
    long Failed() const { return m_failed; }
    std::string LastFailure() const;

private:
    struct Target {
        std::string endpoint;
        std::atomic<int> busy{0};
    };
    void Run(std::size_t index);

    std::string m_key;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Target>> m_targets;
    std::string m_lastFailure;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_paid{0};
    std::atomic<long> m_failed{0};
    std::vector<std::thread> m_threads;
};

// Whether the answer is a paid one.
bool IsPaidAnswer(const std::optional<std::string>& result);

// The first row of PRAGMA integrity_check through an outside connection.
std::string IntegrityCheck(const std::string& db);

// The plain SHA-256 (hexadecimal) under which earlier versions stored keys.
std::string PlainDigest(const std::string& key);

// Writes a database as earlier versions did: schema 1, keys as plain
// digests, no secret file, one model code. Empty, or what went wrong.
std::string MakeOldFormatDatabase(const std::string& path,
                                  const std::vector<std::pair<std::string, std::int64_t>>& keys);

}  // namespace kovra::test
