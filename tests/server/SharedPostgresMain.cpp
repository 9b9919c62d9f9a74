// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL cluster one ctest run shares: its fixture's set-up starts
// it, its clean-up stops it, and the tests meanwhile each make a database of
// their own in it (PostgresClusterOptions::shared). Making a cluster costs
// seconds; a database, a fraction of one.
//
//   kovra-test-postgres start STATE   the cluster, and its connection data in STATE
//   kovra-test-postgres stop STATE    the cluster STATE names, stopped and removed
//
// The cluster is held by a keeper process that outlives "start": it ends,
// stopping the cluster and removing its folder, at "stop", and also when the
// ctest run that started it has gone without its clean-up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "PostgresCluster.h"
#include "SharedPostgres.h"

namespace {

using Clock = std::chrono::steady_clock;
using kovra::test::SharedPostgres;

// Generous: initdb and the start on a busy machine.
constexpr auto kReadyBound = std::chrono::seconds(120);
// The cluster's fast shutdown (bounded by PostgresCluster) and the folder's removal.
constexpr auto kStopBound = std::chrono::seconds(90);

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether pid is a keeper of this program: never signal a pid that another
// process may have been given since.
bool IsKeeper(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string command;
    std::getline(in, command, '\0');
    std::string self;
    std::ifstream own("/proc/self/cmdline", std::ios::binary);
    std::getline(own, self, '\0');
    return !command.empty() &&
           std::filesystem::path(command).filename() == std::filesystem::path(self).filename();
}

// Waits, within the bound, for the end of a process that is not our child.
bool EndedWithin(pid_t pid, std::chrono::milliseconds bound) {
    const int fd = PidFd(pid);
    if (fd < 0) return errno == ESRCH;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(bound.count()));
    ::close(fd);
    return ready == 1;
}

// Ends the keeper STATE names, if it still runs; true once it is gone.
bool StopKeeper(const std::string& state) {
    const auto shared = SharedPostgres::Read(state);
    if (!shared) return true;
    const pid_t pid = shared->keeper;
    if (pid > 0 && IsKeeper(pid)) {
        ::kill(pid, SIGTERM);
        if (!EndedWithin(pid, kStopBound)) {
            std::cerr << "the keeper " << pid << " did not end within the bound: SIGKILL\n";
            if (IsKeeper(pid)) ::kill(pid, SIGKILL);
            EndedWithin(pid, std::chrono::seconds(10));
            std::error_code ignored;
            std::filesystem::remove(state, ignored);
            return false;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(state, ignored);
    return true;
}

// The keeper: makes the cluster, says so through ready, then waits for
// SIGTERM or the end of the run (runFd readable). Never returns.
[[noreturn]] void Keep(const std::string& state, int ready, int runFd, pid_t run) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    int status = 1;
    {
        kovra::test::PostgresCluster cluster;
        if (cluster.Running()) {
            SharedPostgres shared{cluster.Port(), cluster.SocketDir(), cluster.Password(),
                                  ::getpid(), run};
            if (shared.Write(state)) {
                [[maybe_unused]] const ssize_t n = ::write(ready, "1", 1);
                ::close(ready);
                status = 0;
                for (;;) {
                    pollfd p[2] = {{signalFd, POLLIN, 0}, {runFd, POLLIN, 0}};
                    // Without a pidfd for the run, it is looked at every second.
                    const int events = ::poll(p, runFd >= 0 ? 2 : 1, runFd >= 0 ? -1 : 1000);
                    if (events < 0 && errno == EINTR) continue;
                    if (events < 0 || (p[0].revents & POLLIN) || (runFd >= 0 && p[1].revents) ||
                        (runFd < 0 && ::kill(run, 0) != 0 && errno == ESRCH)) {
                        break;
                    }
                }
                std::error_code ignored;
                std::filesystem::remove(state, ignored);
            } else {
                std::cerr << "cannot write " << state << "\n";
            }
        } else {
            std::cerr << cluster.Problem() << "\n" << cluster.Log() << "\n";
        }
        // Thrown away: a fast shutdown's checkpoint would first write out what
        // every test of the run left, seconds when the disk is busy.
        if (cluster.Running() && !cluster.Kill()) status = 1;
    }  // the folder goes with the cluster
    std::fflush(nullptr);
    ::_exit(status);
}

int Start(const std::string& state) {
    const pid_t run = ::getppid();
    // Another run of this build folder still under way has its cluster
    // there: it is left alone, and this run's tests of the fixture do not
    // run.
    if (const auto other = SharedPostgres::Read(state);
        other && other->keeper > 0 && IsKeeper(other->keeper) && other->run > 0 &&
        other->run != run && ::kill(other->run, 0) == 0) {
        std::cerr << "another ctest run (pid " << other->run
                  << ") of this build folder uses its PostgreSQL cluster: one run at a time\n";
        return 1;
    }
    // A run that ended without its clean-up left its cluster: it goes first.
    StopKeeper(state);
    const int runFd = PidFd(run);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return 1;
    }
    const std::string log = state + ".log";
    const pid_t keeper = ::fork();
    if (keeper < 0) {
        std::perror("fork");
        return 1;
    }
    if (keeper == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        // ctest reads this test's output to its end: the keeper must not
        // hold it open, so what it says goes to a file beside STATE.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (null < 0 || out < 0) ::_exit(1);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        Keep(state, pipeFds[1], runFd, run);
    }
    ::close(pipeFds[1]);
    if (runFd >= 0) ::close(runFd);
    pollfd p{pipeFds[0], POLLIN, 0};
    char byte = 0;
    const bool ready =
        ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kReadyBound).count())) == 1 &&
        ::read(pipeFds[0], &byte, 1) == 1;
    ::close(pipeFds[0]);
    if (!ready) {
        ::kill(keeper, SIGTERM);
        EndedWithin(keeper, kStopBound);
        std::ifstream in(log);
        std::cerr << "no PostgreSQL cluster for the run:\n" << in.rdbuf();
        return 1;
    }
    std::cout << "PostgreSQL cluster of the run: " << SharedPostgres::Read(state)->Describe()
              << " (keeper " << keeper << ")\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: kovra-test-postgres start|stop STATE\n";
    if (argc != 3) {
        std::cerr << usage;
        return 2;
    }
    const std::string command = argv[1];
    const std::string state = std::filesystem::absolute(argv[2]).string();
    if (command == "start") return Start(state);
    if (command == "stop") return StopKeeper(state) ? 0 : 1;
    std::cerr << usage;
    return 2;
}
