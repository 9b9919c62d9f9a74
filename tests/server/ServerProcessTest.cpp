// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server as a process: start on a free port, answer, stop on SIGTERM;
// key administration from the command line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <vector>

#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "stdsoap2.h"

extern char** environ;

using namespace kovra::test;

namespace {

// A child process whose standard output and error are read through pipes.
class Child {
public:
    explicit Child(std::vector<std::string> args, const std::string& input = "") {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        args.insert(args.begin(), KOVRA_SERVER_EXE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        if (!input.empty()) {
            [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
        }
        ::close(in[1]);
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }

    // Reads output until it matches, or until the child ends or a generous
    // bound passes; returns the first submatch.
    std::string WaitFor(const std::regex& pattern) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::smatch match;
        while (!std::regex_search(m_output, match, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[512];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) return {};
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        return match.size() > 1 ? match[1].str() : match[0].str();
    }

    // Waits for the end; returns the exit status, with all output read.
    int Wait() {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(m_out, buffer, sizeof buffer)) > 0) {
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Signal(int sig) { ::kill(m_pid, sig); }
    const std::string& Output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

TEST(ServerProcess, StartsAnswersAndStopsOnSignal) {
    for (int sig : {SIGTERM, SIGINT}) {
        TempDir dir;
        Child server({"--port", "0", "--db", dir.File("kovra.db")});
        const std::string port = server.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
        ASSERT_FALSE(port.empty()) << server.Output();
        const CallResult r =
            CallService("http://127.0.0.1:" + port + "/info.asmx", "F17QH2XYG5MQ", std::nullopt);
        EXPECT_EQ(r.rc, SOAP_OK) << r.fault;
        EXPECT_FALSE(server.WaitFor(std::regex(" serial-old answered\n")).empty());
        server.Signal(sig);
        EXPECT_EQ(server.Wait(), 0) << server.Output();
        EXPECT_NE(server.Output().find("stopping"), std::string::npos);
    }
}

TEST(ServerProcess, AddsAKeyWithCredits) {
    TempDir dir;
    const std::string db = dir.File("kovra.db");
    Child add({"--add-key", "CLI-KEY-1", "--credits", "7", "--db", db});
    EXPECT_EQ(add.Wait(), 0) << add.Output();
    EXPECT_EQ(add.Output().find("CLI-KEY-1"), std::string::npos);  // not echoed

    Child again({"--add-key", "-", "--credits", "3", "--db", db}, "CLI-KEY-1\n");
    EXPECT_EQ(again.Wait(), 0) << again.Output();
    EXPECT_NE(again.Output().find("10 credits"), std::string::npos) << again.Output();

    std::string error;
    auto store = kovra::server::SqliteStore::Open(db, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->Credits("CLI-KEY-1"), 10);
}

TEST(ServerProcess, RefusesWhatItCannotDo) {
    TempDir dir;
    Child longKey({"--add-key", "FIFTEEN-CHARS-X", "--credits", "1", "--db", dir.File("k.db")});
    EXPECT_EQ(longKey.Wait(), 2);
    Child usage({"--port", "99999"});
    EXPECT_EQ(usage.Wait(), 2);
    EXPECT_NE(usage.Output().find("Usage"), std::string::npos);
    Child help({"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Output().find("--add-key"), std::string::npos);
}

}  // namespace
