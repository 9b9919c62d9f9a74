// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "ServerTestSupport.h"
#include "stdsoap2.h"

// Spawns child processes for tests, captures their combined output through a pipe and reaps them
// within a time bound. It also launches the server on a loopback port chosen by the OS, drives
// paid queries against a changing set of endpoints, and reads or builds SQLite databases. Process
// is built around one reader thread, which appends to a shared buffer under a mutex and notifies a
// condition variable that WaitFor and Wait block on. PaidLoad worker threads take targets
// round-robin under a mutex and count each one busy while a call to it is in flight.
extern char** environ;

namespace kovra::test {

Process::Process(const std::string& program, std::vector<std::string> args,
                 const SpawnOptions& options) {
    int out[2], in[2];
    // If either pipe fails, no child is started and no reader thread runs.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // execve runs argv[0] without a PATH search, so program must be a path, such as one from
    // FindProgram.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so an extra "PATH=/x" replaces "PATH=/usr/bin" but not
        // "PATHX=1". An entry without '=' gives npos+1 = 0, an empty prefix that any extra
        // matches.
        const auto name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : options.env) replaced = replaced || extra.starts_with(name);
        if (!replaced) environment.emplace_back(text);
    }
    environment.insert(environment.end(), options.env.begin(), options.env.end());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before fork so the child can tell, after prctl, whether it was already reparented.
    const pid_t parent = ::getpid();
    // Between fork and exec only async-signal-safe calls: the tests have
    // other threads running.
    m_pid = ::fork();
    // In the child, stdin comes from one pipe and stdout and stderr share the other. Setup
    // failures exit with 126 and a failed exec with 127.
    if (m_pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (options.fileSizeLimit) {
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        if (options.uid) {
            // Supplementary groups and the gid go first, because after setuid an unprivileged user
            // can no longer change them. The gid is only applied when a uid is given.
            if (::setgroups(0, nullptr) != 0 || ::setgid(options.gid) != 0 ||
                ::setuid(*options.uid) != 0) {
                ::_exit(126);
            }
        }
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
            ::_exit(126);
        }
        // After the change of user, which clears it; the parent may already
        // have gone.
        if (options.parentDeathSignal != 0 &&
            (::prctl(PR_SET_PDEATHSIG, options.parentDeathSignal) != 0 || ::getppid() != parent)) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    m_out = out[0];
    // All input is written in one call before the reader starts; input larger than the pipe buffer
    // blocks here until the child reads it. Closing in[1] afterwards gives the child EOF.
    if (m_pid > 0 && !options.input.empty()) {
        [[maybe_unused]] const ssize_t n =
            ::write(in[1], options.input.data(), options.input.size());
    }
    ::close(in[1]);
    // The thread captures this, so the object must not move while the child runs.
    if (m_pid > 0) m_reader = std::thread([this] { Read(); });
}

Process::~Process() {
    // Killing the child closes its end of the pipe, which lets the reader see EOF and the join
    // below return.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) ::close(m_out);
}

// Reads all the child says as it comes, so that a child writing much (a
// server's log) never blocks on a full pipe.
void Process::Read() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(m_mutex);
        // Both EOF and a read error end the capture for good.
        if (n <= 0) {
            m_ended = true;
            m_changed.notify_all();
            return;
        }
        m_output.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
}

// Returns the first capture group if the pattern has one, else the whole match; for "port (\d+)"
// on "port 8080" it gives "8080". Returns empty on timeout or when output ends without a match.
std::string Process::WaitFor(const std::regex& pattern, std::chrono::milliseconds bound) {
    std::unique_lock lock(m_mutex);
    std::smatch match;
    m_changed.wait_for(lock, bound,
                       [&] { return std::regex_search(m_output, match, pattern) || m_ended; });
    if (match.empty() && !std::regex_search(m_output, match, pattern)) return {};
    return match.size() > 1 ? match[1].str() : match[0].str();
}

std::string Process::Output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

int Process::Wait(std::chrono::milliseconds bound) {
    // Also -1 once the child has already been reaped, since m_pid is then -1.
    if (m_pid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, deadline, [this] { return m_ended; });
    }
    int status = 0;
    // The output ends when the child does (or the bound passed).
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        ::usleep(2000);
    }
    // Cleared so the destructor never signals a pid the system may reuse.
    m_pid = -1;
    if (m_reader.joinable()) m_reader.join();
    // A death by signal maps to 128 plus the signal number, e.g. SIGKILL gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Process::Signal(int sig) {
    if (m_pid > 0) ::kill(m_pid, sig);
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Using <= also tries a trailing empty element. With "/a:/b" it tries /a/name and then
    // /b/name; an empty element yields "/name". The loop ends when start passes size.
    while (start <= dirs.size()) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

namespace {

std::vector<std::string> ServerArguments(const std::string& db,
                                         const std::vector<std::string>& moreArgs) {
    // Port 0 lets the OS pick a free port, which the server then logs.
    std::vector<std::string> args{"--port", "0", "--listen", "127.0.0.1", "--db", db};
    args.insert(args.end(), moreArgs.begin(), moreArgs.end());
    return args;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& exe, const std::string& db,
                             const SpawnOptions& options, const std::vector<std::string>& moreArgs)
    : m_process(exe, ServerArguments(db, moreArgs), options) {
    // The captured digits are stored as text, and they are empty if the line never appeared.
    m_port = m_process.WaitFor(std::regex("listening on 127\\.0\\.0\\.1:(\\d+)"));
}

bool IsPaidAnswer(const std::optional<std::string>& result) {
    // Only a present result that contains the marker text counts as paid.
    return result && result->find("剩余查询次数: ") != std::string::npos;
}

PaidLoad::PaidLoad(std::string key, int threads) : m_key(std::move(key)) {
    for (int i = 0; i < threads; ++i) {
        // Threads start at once and idle until an endpoint is added. Starting each one's turn at
        // its index spreads the threads over the targets.
        m_threads.emplace_back([this, i] { Run(static_cast<std::size_t>(i)); });
    }
}

PaidLoad::~PaidLoad() { Stop(); }

void PaidLoad::AddEndpoint(const std::string& endpoint) {
    auto target = std::make_shared<Target>();
    target->endpoint = endpoint;
    std::lock_guard lock(m_mutex);
    m_targets.push_back(std::move(target));
}

void PaidLoad::RemoveEndpoint(const std::string& endpoint) {
    std::shared_ptr<Target> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
            if ((*it)->endpoint == endpoint) {
                removed = *it;
                m_targets.erase(it);
                break;
            }
        }
    }
    // The shared_ptr keeps the target alive for callers still using it. The wait gives up after
    // 2000 × 5 ms = 10 s.
    for (int i = 0; removed && removed->busy > 0 && i < 2000; ++i) ::usleep(5000);
}

void PaidLoad::Stop() {
    m_stop = true;
    for (auto& thread : m_threads) thread.join();
    // Clearing the list makes a second Stop, as from the destructor, a no-op.
    m_threads.clear();
}

std::string PaidLoad::LastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void PaidLoad::Run(std::size_t index) {
    std::size_t turn = index;
    while (!m_stop) {
        std::shared_ptr<Target> target;
        {
            std::lock_guard lock(m_mutex);
            if (!m_targets.empty()) {
                // For example, with three targets thread 1 visits 1, 2, 0, 1 and so on.
                target = m_targets[turn++ % m_targets.size()];
                // Marked busy under the lock, before the call, so RemoveEndpoint cannot miss an
                // in-flight call.
                ++target->busy;
            }
        }
        if (!target) {
            ::usleep(2000);
            continue;
        }
        const CallResult r = CallService(target->endpoint, "353325060000001", m_key,
                                         std::string("1.0"), std::nullopt, 5);
        --target->busy;
        if (IsPaidAnswer(r.result)) {
            ++m_paid;
        } else {
            ++m_failed;
            std::lock_guard lock(m_mutex);
            // Only the latest failure is kept, as rc, fault and any result text joined together.
            m_lastFailure = "rc " + std::to_string(r.rc) + " " + r.fault + r.result.value_or("");
        }
    }
}

std::string IntegrityCheck(const std::string& db) {
    sqlite3* connection = nullptr;
    std::string result = "cannot open";
    // Opens read-write without create, so a missing file gives "cannot open".
    if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Waits up to 5 s on locks held by a running server.
        sqlite3_busy_timeout(connection, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            // Only the first row is read; a healthy database gives "ok".
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        } else {
            result = sqlite3_errmsg(connection);
        }
        sqlite3_finalize(stmt);
    }
    // Also called when open failed, since SQLite can return a handle even then.
    sqlite3_close(connection);
    return result;
}

std::string PlainDigest(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // SHA-256 of the key, written as 64 lowercase hex characters.
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    std::string text;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

std::string MakeOldFormatDatabase(const std::string& path,
                                  const std::vector<std::pair<std::string, std::int64_t>>& keys) {
    std::string sql = R"sql(
        PRAGMA journal_mode=WAL;
        CREATE TABLE tac (tac TEXT PRIMARY KEY CHECK (length(tac) = 8), model TEXT NOT NULL);
        CREATE TABLE serial_model (code TEXT PRIMARY KEY CHECK (length(code) IN (3, 4)),
                                   model TEXT NOT NULL);
        CREATE TABLE device (id TEXT PRIMARY KEY, model TEXT NOT NULL,
                             purchase_date TEXT NOT NULL, purchase_country TEXT NOT NULL,
                             warranty TEXT NOT NULL,
                             activation_lock INTEGER NOT NULL CHECK (activation_lock IN (0, 1)));
        CREATE TABLE query_key (key_sha256 TEXT PRIMARY KEY,
                                credits INTEGER NOT NULL CHECK (credits >= 0));
        INSERT INTO tac VALUES ('01332700', 'iPhone 5 (A1428)');
    )sql";
    for (const auto& [key, credits] : keys) {
        // The key is stored only as a hex digest, so it never needs quoting. A negative credit
        // count fails the CHECK and aborts the script.
        sql += "INSERT INTO query_key VALUES ('" + PlainDigest(key) + "', " +
               std::to_string(credits) + ");";
    }
    sql += "PRAGMA user_version = 1;";
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The result is empty on success and SQLite's message otherwise; tables that already exist
        // at the path also fail here.
        error = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return error;
}

}  // namespace kovra::test
