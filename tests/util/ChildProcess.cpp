// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Environment() walks the caller's environment through this array so that it can look at every
// entry, not only the names it knows.
extern char** environ;

namespace kovra::test {

namespace {

using Clock = std::chrono::steady_clock;

// SIGKILL ends a child at once; a bound all the same.
constexpr auto kKillBound = std::chrono::seconds(10);
// How often the end of a child is looked for where the kernel cannot tell
// it through a descriptor, and a file of output read again.
constexpr auto kPollStep = std::chrono::milliseconds(10);

// The descriptor is taken by reference and set to -1, so a second Close of the same variable, as
// Start's cleanup and EndPump may do, does nothing.
void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whether an environment entry "NAME=value" is of the name.
bool IsNamed(const std::string& entry, const std::string& name) {
    // The '=' must follow the name directly. For example, "PATHX=1" is not of the name "PATH", and
    // neither is a bare "PATH" with no '='.
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
}

// A caller's entry is dropped when any setEnv entry has the same name or any unsetEnv name matches
// it, and all setEnv entries are then appended in order. With HOME=/root in the caller and setEnv
// {"HOME=/tmp"}, the child gets one HOME=/tmp, at the end.
std::vector<std::string> Environment(const ChildOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool dropped = false;
        for (const std::string& setting : options.setEnv) {
            // For a setEnv entry with no '=', find gives npos and substr takes the whole entry as
            // the name.
            dropped = dropped || IsNamed(text, setting.substr(0, setting.find('=')));
        }
        for (const std::string& name : options.unsetEnv) dropped = dropped || IsNamed(text, name);
        if (!dropped) environment.push_back(text);
    }
    environment.insert(environment.end(), options.setEnv.begin(), options.setEnv.end());
    return environment;
}

// The pointers point into the strings' own buffers, so the strings must stay unchanged until
// execve has used them. The final nullptr ends the array, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What failed between fork and exec, sent to the parent through a pipe that
// the exec closes.
struct StartFailure {
    const char* step;
    int error;
};

// The child runs this between fork and exec, so it uses only write and _exit. The step is a string
// literal, so its address means the same in the parent, which has the same image. 127 is the
// shell's status for a command that could not be run.
[[noreturn]] void Fail(int report, const char* step) {
    const StartFailure failure{step, errno};
    [[maybe_unused]] const ssize_t n = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, std::vector<std::string> args,
                           ChildOptions options)
    : m_options(std::move(options)) {
    Start(program, std::move(args));
}

// When Stop has already run Wait, and with it EndPump, the second EndPump and Close find their
// descriptors at -1 and the pump joined, so they do nothing.
ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) Stop(SIGTERM, std::chrono::seconds(10));
    EndPump();
    Close(m_pidFd);
}

void ChildProcess::Start(const std::string& program, std::vector<std::string> args) {
    const std::string path =
        program.find('/') == std::string::npos ? FindProgram(program) : program;
    if (path.empty()) {
        m_problem = program + " is not on PATH";
        return;
    }
    // argv[0] is the program as given, not the path found on PATH.
    args.insert(args.begin(), program);
    std::vector<char*> argv = Pointers(args);
    std::vector<std::string> environment = Environment(m_options);
    std::vector<char*> envp = Pointers(environment);

    // The child's ends of its standard streams, and the terminals' names.
    int childIn = -1, childOut = -1, childErr = -1;
    char terminal[128] = "";
    char outTerminal[128] = "";
    // Opens the parent's side of a pseudo-terminal and gets the name of the other side, which the
    // child opens after fork. O_NOCTTY keeps it from becoming the caller's controlling terminal.
    auto openTerminal = [](int& parentEnd, char(&name)[128]) {
        parentEnd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        return parentEnd >= 0 && ::grantpt(parentEnd) == 0 && ::unlockpt(parentEnd) == 0 &&
               ::ptsname_r(parentEnd, name, sizeof name) == 0;
    };
    // Both ends are close-on-exec. The child keeps its end only as the copy that dup2 puts on 0, 1
    // or 2, and dup2 clears the flag on that copy.
    auto pipeTo = [](int& parentEnd, int& childEnd, bool parentReads) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        parentEnd = ends[parentReads ? 0 : 1];
        childEnd = ends[parentReads ? 1 : 0];
        return true;
    };
    bool ready = true;
    if (m_options.input.empty()) {
        childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ready = childIn >= 0;
    } else {
        ready = pipeTo(m_inFd, childIn, false);
    }
    switch (m_options.output) {
        case ChildOutput::Merged:
            ready = ready && pipeTo(m_fds[kOut], childOut, true);
            break;
        case ChildOutput::Separate:
            if (m_options.stdoutTerminal)
                ready = ready && openTerminal(m_fds[kOut], outTerminal);
            else
                ready = ready && pipeTo(m_fds[kOut], childOut, true);
            if (m_options.stderrTerminal) {
                ready = ready && openTerminal(m_fds[kErr], terminal);
            } else {
                ready = ready && pipeTo(m_fds[kErr], childErr, true);
            }
            break;
        case ChildOutput::File:
            childOut = ::open(m_options.outputFile.c_str(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            ready = ready && childOut >= 0;
            break;
    }
    // In Merged and File modes, and in Separate mode with a terminal for standard output only,
    // stderr shares stdout's descriptor. The close below must therefore not close it twice.
    if (childErr < 0 && !m_options.stderrTerminal) childErr = childOut;
    int report[2] = {-1, -1};
    // The report pipe is close-on-exec, so a successful execve closes the child's write end and
    // the parent reads 0 bytes. A failure writes a StartFailure first.
    ready = ready && ::pipe2(report, O_CLOEXEC) == 0;
    if (!ready) m_problem = std::string("cannot make its streams: ") + std::strerror(errno);

    // The pid is taken before fork so that the child can later check with getppid that this
    // process is still its parent.
    const pid_t parent = ::getpid();
    // From here to the exec only async-signal-safe calls: the caller may run
    // other threads.
    m_pid = ready ? ::fork() : -1;
    if (m_pid == 0) {
        // Signals blocked in the forking thread would otherwise stay blocked in the program that
        // is run.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);  // as from a shell, whatever the caller ignores
        if (::dup2(childIn, 0) < 0) Fail(report[1], "dup2");
        // The terminal is opened by name in the child rather than inherited, so the child's
        // descriptors 1 and 2 refer to the terminal's own side.
        if (outTerminal[0] != '\0') {
            const int fd = ::open(outTerminal, O_RDWR | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 1) < 0) Fail(report[1], "open the terminal");
            if (fd != 1) ::close(fd);
        } else if (::dup2(childOut, 1) < 0) {
            Fail(report[1], "dup2");
        }
        if (terminal[0] != '\0') {
            const int fd = ::open(terminal, O_RDWR | O_NOCTTY);
            if (fd < 0 || ::dup2(fd, 2) < 0) Fail(report[1], "open the terminal");
            if (fd != 2) ::close(fd);
        } else if (::dup2(childErr, 2) < 0) {
            Fail(report[1], "dup2");
        }
        if (m_options.fileSizeLimit) {
            const rlimit limit{*m_options.fileSizeLimit, *m_options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) Fail(report[1], "setrlimit");
        }
        if (m_options.descriptorLimit) {
            const rlimit limit{*m_options.descriptorLimit, *m_options.descriptorLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) Fail(report[1], "setrlimit");
        }
        // setgroups and setgid come before setuid, because once setuid has given up root the other
        // two are no longer allowed.
        if (m_options.uid && (::setgroups(0, nullptr) != 0 || ::setgid(m_options.gid) != 0 ||
                              ::setuid(*m_options.uid) != 0)) {
            Fail(report[1], "change the user");
        }
        if (!m_options.workingDirectory.empty() &&
            ::chdir(m_options.workingDirectory.c_str()) != 0) {
            Fail(report[1], "chdir");
        }
        // After the change of user, which clears it; the parent may already
        // have gone.
        if (m_options.parentDeathSignal != 0 &&
            (::prctl(PR_SET_PDEATHSIG, m_options.parentDeathSignal) != 0 ||
             ::getppid() != parent)) {
            Fail(report[1], "set the parent-death signal");
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        Fail(report[1], "exec");
    }
    // When ready was already false, m_problem already holds the stream error, which this line
    // keeps.
    if (m_pid < 0 && ready) m_problem = std::string("fork: ") + std::strerror(errno);
    // When childErr is the same descriptor as childOut, closing it here as well would close that
    // number twice.
    if (childErr != childOut) Close(childErr);
    Close(childOut);
    Close(childIn);
    // The parent must drop its own write end, or the read below would never see end of file.
    Close(report[1]);
    if (m_pid > 0) {
        StartFailure failure{};
        ssize_t n;
        // Blocks until the exec succeeds (0 bytes) or the child reports its failure. Only a full
        // StartFailure is taken as a report.
        while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (n == sizeof failure) {
            m_problem = path + ": cannot " + failure.step + ": " + std::strerror(failure.error);
        }
        // When pidfd_open fails, m_pidFd stays negative, and the pump and ReapBy fall back to
        // checking at fixed intervals.
        m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    Close(report[0]);
    // Without an eventfd the pump could never be told to end, so no pump is started and a child
    // that is running is killed and reaped.
    if (m_pid <= 0 || m_wakeFd < 0) {
        if (m_pid > 0) m_problem = std::string("eventfd: ") + std::strerror(errno);
        Close(m_inFd);
        for (int& fd : m_fds) Close(fd);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ReapBy(Clock::now() + kKillBound);
        }
        return;
    }
    for (int fd : {m_inFd, m_fds[kOut], m_fds[kErr]}) {
        // The descriptors are made non-blocking, so a read or write that cannot go ahead returns
        // EAGAIN instead of stalling the single pump thread.
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // In File mode no stream has a pipe, so the output counts as ended from the start.
    m_outputEnded = m_fds[kOut] < 0 && m_fds[kErr] < 0;
    m_pump = std::thread([this] { Pump(); });
}

// Callers hold m_mutex. Counting the events lets a waiter's predicate tell a real change from a
// spurious wake-up.
void ChildProcess::Changed() {
    ++m_events;
    m_changed.notify_all();
}

// Reads what came on the stream; false at its end (the stream is then
// closed) or when nothing more is there now.
bool ChildProcess::ReadSome(int stream) {
    char buffer[65536];
    const ssize_t n = ::read(m_fds[stream], buffer, sizeof buffer);
    // EAGAIN and EINTR return false without closing the stream, which ends DrainAll's loop while
    // keeping the stream open for the next poll.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    std::lock_guard lock(m_mutex);
    if (n > 0) {
        m_text[stream].append(buffer, static_cast<std::size_t>(n));
    } else {
        // The end, or EIO from a terminal whose other side is closed.
        Close(m_fds[stream]);
        m_outputEnded = m_fds[kOut] < 0 && m_fds[kErr] < 0;
    }
    Changed();
    return n > 0;
}

void ChildProcess::DrainAll() {
    for (int stream : {kOut, kErr}) {
        while (m_fds[stream] >= 0 && ReadSome(stream)) {
        }
    }
}

// Feeds standard input and reads the output as they come, and notes the end
// of the child once all it wrote has been read.
void ChildProcess::Pump() {
    // A child that ends before reading all its input must not end the
    // caller: SIGPIPE stays pending on this thread and ends with it.
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // written counts how much of the input has been sent so far, across rounds of the loop.
    std::size_t written = 0;
    bool exited = false;
    for (;;) {
        // Five slots hold at most both output streams, the input, the pidfd and the eventfd.
        pollfd fds[5];
        int count = 0;
        // A negative descriptor is written into slot count without advancing count, so the next
        // watch overwrites it. Its index is -1, so its revents are never checked.
        auto watch = [&](int fd, short events) {
            fds[count] = {fd, events, 0};
            return fd >= 0 ? count++ : -1;
        };
        const int out = watch(m_fds[kOut], POLLIN);
        const int err = watch(m_fds[kErr], POLLIN);
        const int in = watch(m_inFd, POLLOUT);
        const int end = exited ? -1 : watch(m_pidFd, POLLIN);
        const int wake = watch(m_wakeFd, POLLIN);
        // Without a pidfd the poll times out every kPollStep so that waitid can look for the end.
        // Otherwise the poll blocks until something happens.
        const bool lookForEnd = !exited && m_pidFd < 0;
        if (::poll(fds, static_cast<nfds_t>(count),
                   lookForEnd ? static_cast<int>(kPollStep.count()) : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out >= 0 && fds[out].revents) ReadSome(kOut);
        if (err >= 0 && fds[err].revents) ReadSome(kErr);
        if (in >= 0 && fds[in].revents) {
            const std::string& input = m_options.input;
            const ssize_t n = ::write(m_inFd, input.data() + written,
                                      std::min<std::size_t>(input.size() - written, 65536));
            if (n > 0) written += static_cast<std::size_t>(n);
            // The input is closed after a hard error or once it has all been sent, so that the
            // child reads end of file. An error is for example EPIPE, which arrives instead of the
            // signal because SIGPIPE is blocked on this thread.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                Close(m_inFd);
            }
        }
        if (!exited) {
            if (end >= 0) {
                exited = fds[end].revents != 0;
            } else if (lookForEnd) {
                // Without reaping it: that is the owner's.
                siginfo_t info{};
                // WNOWAIT leaves the child waitable, so ReapBy still collects its status and
                // resource usage. A failing waitid also counts as an end, and si_pid is non-zero
                // only when an ended child was found.
                exited = ::waitid(P_PID, static_cast<id_t>(m_pid), &info,
                                  WEXITED | WNOHANG | WNOWAIT) != 0 ||
                         info.si_pid != 0;
            }
            if (exited) {
                // What it wrote before it ended is in the pipes by now.
                DrainAll();
                std::lock_guard lock(m_mutex);
                m_exited = true;
                Changed();
            }
        }
        // EndPump asks the pump to end. It reads what is already there, then leaves even while the
        // child runs.
        if (wake >= 0 && fds[wake].revents) {
            DrainAll();
            break;
        }
        // The loop ends by itself only once the child has ended and the input and both output
        // streams are closed.
        if (exited && m_inFd < 0 && m_fds[kOut] < 0 && m_fds[kErr] < 0) break;
    }
}

// Writing to the eventfd makes it readable, which wakes the pump's poll. The descriptors are
// closed only after the join, so the pump no longer uses them.
void ChildProcess::EndPump() {
    if (m_pump.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        m_pump.join();
    }
    Close(m_inFd);
    for (int& fd : m_fds) Close(fd);
    Close(m_wakeFd);
    std::lock_guard lock(m_mutex);
    m_outputEnded = true;
    Changed();
}

std::string ChildProcess::WaitFor(const std::regex& pattern, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    const bool file = m_options.output == ChildOutput::File;
    for (;;) {
        std::uint64_t seen;
        bool over;
        {
            std::lock_guard lock(m_mutex);
            seen = m_events;
            // over is taken before the output is read, so the pattern gets one last search over
            // all the text after the child ends. In File mode the end of the pipes does not
            // matter, because the file is read directly.
            over = m_reaped || m_pid <= 0 || m_exited || (m_outputEnded && !file);
        }
        const std::string text = Output();
        std::smatch match;
        if (std::regex_search(text, match, pattern)) {
            return match.size() > 1 ? match[1].str() : match[0].str();
        }
        if (over || Clock::now() >= deadline) return {};
        std::unique_lock lock(m_mutex);
        // Nothing signals new content in a file, so in File mode the wait wakes every kPollStep to
        // read it again.
        const auto until = file ? std::min(deadline, Clock::now() + kPollStep) : deadline;
        m_changed.wait_until(lock, until, [&] { return m_events != seen; });
    }
}

// wait4 is called with WNOHANG in a loop, with a wait of at most 100 ms on the pidfd between
// calls, or 2 ms without one. The result is false only when the deadline passes before the reap.
// Any error other than EINTR marks the child reaped with m_status still -1, so Code gives -1.
bool ChildProcess::ReapBy(Clock::time_point deadline) {
    while (!m_reaped) {
        int status = 0;
        rusage usage{};
        const pid_t reaped = ::wait4(m_pid, &status, WNOHANG, &usage);
        if (reaped == m_pid) {
            m_status = status;
            m_usage = usage;
            m_reaped = true;
            break;
        }
        if (reaped < 0 && errno == EINTR) continue;
        if (reaped < 0) {  // not ours to wait for (any more)
            m_reaped = true;
            break;
        }
        // Rounding up means 0.4 ms left counts as 1 ms, which waits once more instead of giving up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int step = static_cast<int>(std::min<long long>(left.count(), 100));
        if (m_pidFd >= 0) {
            pollfd end{m_pidFd, POLLIN, 0};
            ::poll(&end, 1, step);
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
        }
    }
    return true;
}

int ChildProcess::Wait(std::chrono::milliseconds bound) {
    if (m_pid <= 0) return -1;
    const auto deadline = Clock::now() + bound;
    {
        // The output ends with the child, or with the last of its own
        // children that holds it open.
        std::unique_lock lock(m_mutex);
        // When a grandchild holds the pipe open, this wait lasts until the deadline, and ReapBy
        // then gets no time left.
        m_changed.wait_until(lock, deadline, [this] { return m_outputEnded; });
    }
    if (!ReapBy(deadline)) {
        ::kill(m_pid, SIGKILL);
        m_timedOut = true;
        ReapBy(Clock::now() + kKillBound);
    }
    EndPump();
    return Code();
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds bound) {
    Signal(signal);
    return Wait(bound);
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

// A child that called exit(3) gives 3, and one ended by SIGTERM (15) gives 143. A child killed for
// passing the bound gives -1, even though it was reaped.
int ChildProcess::Code() const {
    if (!m_reaped || m_timedOut || m_status < 0) return -1;
    if (WIFEXITED(m_status)) return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status)) return 128 + WTERMSIG(m_status);
    return -1;
}

std::string ChildProcess::Output() const {
    // In File mode the whole file is read again on each call, without the mutex.
    if (m_options.output == ChildOutput::File) return ReadFile(m_options.outputFile);
    std::lock_guard lock(m_mutex);
    return m_text[kOut];
}

std::string ChildProcess::Error() const {
    std::lock_guard lock(m_mutex);
    return m_text[kErr];
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The test uses <= so the field after the last ':' is still tried, and npos is clamped to the
    // size. For example, "/a:/b" tries "/a/name" and then "/b/name".
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

RunOutcome RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const ChildOptions& options, std::chrono::milliseconds bound) {
    ChildProcess process(program, arguments, options);
    RunOutcome outcome;
    outcome.status = process.Wait(bound);
    // The output is read after Wait, which has joined the pump, so it holds everything the pump
    // read.
    outcome.output = process.Output();
    return outcome;
}

}  // namespace kovra::test
