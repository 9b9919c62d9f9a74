// SPDX-License-Identifier: GPL-3.0-or-later
// The program closed while its lookup waits for a silent service: the
// process ends within a second, the call cut, rather than after the
// service's time-outs (30 s).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"

extern char** environ;

namespace kovra::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST_F(QueryDialogTest, ProgramClosedDuringALookupExitsWithinASecond) {
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "KOVRA_PROBE_ENDPOINT=" + server.url()};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("KOVRA_PROBE_", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = KOVRA_CLOSE_PROBE;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // "closing", then the end of the output when the process is gone.
    std::string output;
    Clock::time_point closing{};
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        if (closing == Clock::time_point{} && output.find("closing\n") != std::string::npos)
            closing = Clock::now();
    }
    ::close(out[0]);
    int status = 0;
    pid_t reaped = 0;
    while (Clock::now() < deadline && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto exited = Clock::now();
    if (reaped != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the program did not end; output: " << output;
    }
    ASSERT_NE(closing, Clock::time_point{}) << output;
    EXPECT_LT(exited - closing, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_FALSE(server.request().empty()) << "the lookup was under way";
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(1))) << "its call was cut";
}

}  // namespace
}  // namespace kovra::test
