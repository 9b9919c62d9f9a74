// SPDX-License-Identifier: GPL-3.0-or-later
#include "KovraProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace kovra::test {

// Starts KOVRA_EXE with posix_spawn and three pipes, then feeds it input and drains its output in
// one poll loop. It returns a KovraRun with status -1, timedOut false and empty streams if a pipe,
// the pseudo-terminal or the spawn cannot be set up.
KovraRun RunKovra(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                  const std::string& input, std::chrono::seconds limit, bool stderrTerminal) {
    // A child that exits before reading all its input must not end the test.
    static const bool pipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)pipeIgnored;
    KovraRun run;
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps every end out of the child except the three that are dup'ed onto 0, 1 and 2.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return run;
    std::string terminal;
    if (stderrTerminal) {
        // The pseudo-terminal's reading end replaces the pipe's.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) || ::unlockpt(master)) return run;
        // ptsname's result lives in static storage, so it is copied before anything else can
        // overwrite it.
        terminal = ::ptsname(master);
        ::close(err[0]);
        err[0] = master;
    }

    std::vector<std::string> env;
    // The prefixes include '=', so only exactly these names are dropped: DISPLAYX=1 is still
    // passed on.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("QT_QPA_PLATFORM="))
            continue;
        env.push_back(entry);
    }
    std::vector<char*> envp;
    // envp and argv point into the strings of env and args, so those vectors must live until
    // posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{KOVRA_EXE};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (stderrTerminal)
        posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent closes its copies of the child's ends: while it held out[1] or err[1], read would
    // never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }

    // Feed standard input, drain both outputs, all within the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    int inFd = in[1];
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    // Empty input is closed at once, so the child sees end of file on its first read.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // poll skips negative descriptors, so closed streams and a closed input (inFd -1) drop out
        // of the wait.
        pollfd fds[3] = {{outOpen ? out[0] : -1, POLLIN, 0},
                         {errOpen ? err[0] : -1, POLLIN, 0},
                         {inFd, POLLOUT, 0}};
        // A failed poll, such as one interrupted by a signal, is retried; the deadline check at
        // the top still bounds the loop.
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0) continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) continue;
            // A read of 0 at end of file, or a failed read, marks that stream closed. For example,
            // 100000 bytes of output arrive in at least two reads, since each read takes at most
            // 65536.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                (i == 0 ? outOpen : errOpen) = false;
            }
        }
        if (inFd >= 0 && fds[2].revents) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            // With SIGPIPE ignored, writing to a child that closed its input fails instead of
            // killing the test; the rest of the input is then dropped.
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string Describe(const KovraRun& run) {
    return "exit status " + std::to_string(run.status) +
           (run.timedOut ? " (killed: too slow)" : "") + "\n--- stdout ---\n" + run.out +
           "\n--- stderr ---\n" + run.err;
}

}  // namespace kovra::test
