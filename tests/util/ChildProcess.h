// SPDX-License-Identifier: GPL-3.0-or-later
// A child process for the tests and benchmarks: what it is given (arguments,
// standard input, environment, working folder, limits, user), what it says
// (read as it comes, so that a child that writes much never blocks on a
// full pipe), and its end. Every wait has a bound and ends in SIGKILL, and
// only the child's own pid is ever signalled, while it is not yet reaped.
// One thread drives a child; Output() and Error() may be read from any.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kovra::test {

// The bound of a wait when none is given: generous, since the machine may be
// busy with other jobs; it only keeps a broken child from holding a test.
inline constexpr std::chrono::milliseconds kChildBound = std::chrono::seconds(20);

enum class ChildOutput {
    Merged,    // standard output and error through one pipe: Output()
    Separate,  // standard output: Output(); standard error: Error()
    File,      // both appended to ChildOptions::outputFile, which Output() reads
};

// Every member has its default, so that a designated initializer may name
// only some.
struct ChildOptions {
    // Written to standard input, which then ends; without it, /dev/null.
    std::string input{};
    // "NAME=value" entries that replace NAME of the caller's environment.
    std::vector<std::string> setEnv{};
    // Names left out of the caller's environment.
    std::vector<std::string> unsetEnv{};
    // Empty: the caller's.
    std::filesystem::path workingDirectory{};
    ChildOutput output = ChildOutput::Merged;
    std::filesystem::path outputFile{};  // for ChildOutput::File
    // With ChildOutput::Separate: standard error, or standard output, is a
    // pseudo-terminal (one each), as for a person at a shell (its line ends
    // then arrive as CR LF).
    bool stderrTerminal = false;
    bool stdoutTerminal = false;
    std::optional<rlim_t> fileSizeLimit{};    // RLIMIT_FSIZE, in bytes
    std::optional<rlim_t> descriptorLimit{};  // RLIMIT_NOFILE, soft and hard
    // Run as this user and group (needs root). A child of another user may
    // not be able to enter the build tree: give it a working folder.
    std::optional<uid_t> uid{};
    gid_t gid = 0;
    // Sent to the child when the thread that started it ends (0: none), so
    // that a test killed midway leaves nothing running.
    int parentDeathSignal = 0;
};

class ChildProcess {
public:
    // A program without a slash is looked up on PATH.
    ChildProcess(const std::string& program, std::vector<std::string> args,
                 ChildOptions options = {});
    // Stop(SIGTERM) with a bound of 10 s when still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The program runs (or ran); otherwise Problem() says why not.
    bool Started() const { return m_problem.empty(); }
    std::string Problem() const { return m_problem; }
    // 0 once the child has been reaped: nobody signals a pid that may be
    // another's by then.
    pid_t Pid() const { return m_reaped ? 0 : m_pid; }

    // Reads the output until the pattern matches it and returns its first
    // submatch (the whole match when it has none); empty when the child ends
    // first or the bound passes.
    std::string WaitFor(const std::regex& pattern, std::chrono::milliseconds bound = kChildBound);
    // Waits for the end of the child and of its output; when the child has
    // not ended within the bound, SIGKILL. The exit status, 128 + the signal
    // that ended it, or -1 when the bound passed.
    int Wait(std::chrono::milliseconds bound = kChildBound);
    // The signal, then Wait(bound).
    int Stop(int signal = SIGTERM, std::chrono::milliseconds bound = kChildBound);
    // Sends the signal while the child is not reaped.
    void Signal(int signal);

    // Standard output (with standard error when merged), as far as read.
    std::string Output() const;
    // Standard error when separate.
    std::string Error() const;
    // Of the ended child: its wait status (as waitpid gives it) and resource
    // usage (as wait4 gives it: processor time, peak memory).
    int RawStatus() const { return m_status; }
    const rusage& Usage() const { return m_usage; }

private:
    enum Stream { kOut, kErr, kStreams };

    void Start(const std::string& program, std::vector<std::string> args);
    void Pump();
    bool ReadSome(int stream);
    void DrainAll();
    void Changed();
    bool ReapBy(std::chrono::steady_clock::time_point deadline);
    void EndPump();
    int Code() const;

    ChildOptions m_options;
    std::string m_problem;
    pid_t m_pid = -1;
    int m_pidFd = -1;  // readable once the child has ended
    int m_inFd = -1;
    int m_fds[kStreams] = {-1, -1};
    int m_wakeFd = -1;  // tells the pump to end
    std::thread m_pump;
    bool m_reaped = false;
    bool m_timedOut = false;
    int m_status = -1;
    rusage m_usage{};

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text[kStreams];
    std::uint64_t m_events = 0;  // output read or state changed, for waiters
    bool m_outputEnded = false;  // every stream read to its end
    bool m_exited = false;       // the child has ended and what it wrote is read
};

// The full path of a program on PATH, or empty.
std::string FindProgram(const std::string& name);

// What a program that ends by itself left: its exit status (as Wait gives
// it) and its output.
struct RunOutcome {
    int status = -1;
    std::string output;
};
RunOutcome RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const ChildOptions& options = {}, std::chrono::milliseconds bound = kChildBound);

}  // namespace kovra::test
