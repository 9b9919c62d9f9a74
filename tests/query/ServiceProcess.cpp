// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kovra::test {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the child has ended (and is reaped) by the deadline.
bool Reaped(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || done < 0) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& executable, const std::filesystem::path& dir)
    : m_log(dir / "kovra-server.log") {
    // The log goes to a file, not a pipe: a pipe nobody drains would stop a
    // server that logs one line per request.
    const int log = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> args = {executable,
                                     "--listen",
                                     "127.0.0.1",
                                     "--port",
                                     "0",
                                     "--db",
                                     (dir / "kovra-server.db").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = (log >= 0 && null >= 0) ? ::fork() : -1;
    if (m_pid == 0) {
        // The server ends with the test program even when that dies without
        // its destructors (a crash, a sanitizer stopping it), rather than
        // listening on as an orphan (the signal follows the starting thread,
        // which outlives the server here). Only async-signal-safe calls.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(null, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (null >= 0) ::close(null);
    if (m_pid <= 0) return;

    // Normally a few milliseconds; the bound only keeps a broken start from
    // holding the caller.
    const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::smatch match;
        const std::string log = Log();
        if (std::regex_search(log, match, listening)) {
            m_port = std::stoi(match[1].str());
            return;
        }
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ServiceProcess::~ServiceProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    if (!Reaped(m_pid, Clock::now() + std::chrono::seconds(10))) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string ServiceProcess::Endpoint() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/info.asmx";
}

std::string ServiceProcess::Log() const {
    std::ifstream in(m_log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kovra::test
