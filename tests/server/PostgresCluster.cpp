// SPDX-License-Identifier: GPL-3.0-or-later
#include "PostgresCluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <utility>
#include <vector>

#include "SharedPostgres.h"

namespace kovra::test {

namespace {

// Generous: the machine is shared with other jobs.
constexpr auto kSetupBound = std::chrono::seconds(60);
constexpr auto kStartBound = std::chrono::seconds(30);
constexpr auto kStopBound = std::chrono::seconds(30);
constexpr int kPortAttempts = 5;

std::string Program(const char* name) { return std::string(KOVRA_PG_BINDIR "/") + name; }

// A port nothing listens on now; another program may still take it before
// postgres does, hence the retries at construction.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Letters and digits only, so it needs no quoting in SQL or escaping in a URI.
std::string RandomPassword() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string password;
    for (int i = 0; i < 24; ++i) password += kAlphabet[pick(random)];
    return password;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

PostgresCluster::PostgresCluster(PostgresClusterOptions options)
    : m_options(std::move(options)),
      m_dataDir(m_dir.File("data")),
      m_socketDir(m_dir.File("socket")),
      m_port(FreePort()),
      m_password(RandomPassword()) {
    if (m_options.shared && SharedPostgres::OfTheRun()) {
        UseShared();
        return;
    }
    std::filesystem::create_directory(m_socketDir);
    // Other users reach the socket; the data folder stays private
    // (initdb makes it 0700).
    std::filesystem::permissions(m_dir.Path(), std::filesystem::perms(0755));
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            SetProblem("running as root, and there is no user nobody to run PostgreSQL as");
            return;
        }
        m_user.uid = nobody->pw_uid;
        m_user.gid = nobody->pw_gid;
        // psql says so when it cannot enter its working folder.
        m_user.workingDirectory = m_dir.Path().string();
        if (::chown(m_dir.Path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            ::chown(m_socketDir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            SetProblem("cannot give " + m_dir.Path().string() + " to nobody");
            return;
        }
    }
    ChildProcess initdb(
        Program("initdb"),
        {"-D", m_dataDir, "-U", "postgres", "-E", "UTF8", "--locale=C", "--auth-local=trust",
         "--auth-host=scram-sha-256", "--no-sync", "--no-instructions"},
        m_user);
    if (const int status = initdb.Wait(kSetupBound); status != 0) {
        SetProblem("initdb ended with " + std::to_string(status) + ":\n" + initdb.Output());
        return;
    }
    bool portTaken = false;
    for (int attempt = 1; !StartOnce(&portTaken); ++attempt) {
        if (!portTaken || attempt == kPortAttempts) return;
        m_port = FreePort();
    }
    if (!Sql("CREATE ROLE kovra LOGIN PASSWORD '" + m_password +
                 "';\n"
                 "CREATE DATABASE kovra OWNER kovra;\n",
             "postgres")) {
        Stop();
    }
}

void PostgresCluster::UseShared() {
    m_shared = true;
    const SharedPostgres shared = *SharedPostgres::OfTheRun();
    if (shared.port == 0) {
        SetProblem(std::string("no PostgreSQL cluster of the run in ") +
                   std::getenv("KOVRA_TEST_POSTGRES") + ": its fixture's set-up failed");
        return;
    }
    m_port = shared.port;
    m_socketDir = shared.socketDir;
    m_password = shared.password;
    // Several tests at once, each in processes of its own: the pid and a
    // random part keep the names apart.
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kDigits - 2);
    m_database = "test_" + std::to_string(::getpid()) + "_";
    for (int i = 0; i < 8; ++i) m_database += kDigits[pick(random)];
    m_sharedReady = Sql("CREATE DATABASE " + m_database + " OWNER kovra", "postgres").has_value();
}

PostgresCluster::~PostgresCluster() {
    if (m_sharedReady) {
        // Its connections (of servers killed, say) are ended with it.
        Sql("DROP DATABASE " + m_database + " WITH (FORCE)", "postgres");
    }
    Stop();
}

std::string PostgresCluster::Problem() const {
    std::lock_guard lock(m_problemMutex);
    return m_problem;
}

void PostgresCluster::SetProblem(const std::string& problem) {
    std::lock_guard lock(m_problemMutex);
    m_problem = problem;
}

std::string PostgresCluster::Uri() const {
    return "postgresql://kovra:" + m_password + "@127.0.0.1:" + std::to_string(m_port) + "/" +
           m_database;
}

std::string PostgresCluster::UriWithoutPassword() const {
    return "postgresql://kovra@127.0.0.1:" + std::to_string(m_port) + "/" + m_database;
}

std::string PostgresCluster::SocketUri() const {
    return "postgresql:///" + m_database + "?host=" + m_socketDir +
           "&port=" + std::to_string(m_port) + "&user=kovra";
}

namespace {
constexpr const char* kSharedNotOurs =
    "the cluster is the ctest run's, shared with other tests: it is not stopped or started by "
    "one (give the test a cluster of its own)";
}  // namespace

bool PostgresCluster::Start() {
    if (m_shared) {
        SetProblem(kSharedNotOurs);
        return false;
    }
    if (m_postgres) return true;
    bool portTaken = false;
    return StartOnce(&portTaken);
}

bool PostgresCluster::StartOnce(bool* portTaken) {
    ChildOptions options = m_user;
    options.parentDeathSignal = SIGQUIT;  // immediate shutdown
    std::vector<std::string> args{"-D", m_dataDir,
                                  "-k", m_socketDir,
                                  "-p", std::to_string(m_port),
                                  "-c", "listen_addresses=127.0.0.1",
                                  "-c", m_options.fsync ? "fsync=on" : "fsync=off",
                                  "-c", "max_connections=200",
                                  "-c", "unix_socket_permissions=0777"};
    for (const std::string& setting : m_options.settings) {
        args.push_back("-c");
        args.push_back(setting);
    }
    m_postgres = std::make_unique<ChildProcess>(Program("postgres"), std::move(args), options);
    if (!m_postgres
             ->WaitFor(std::regex("database system is ready to accept connections"), kStartBound)
             .empty()) {
        return true;
    }
    const std::string output = m_postgres->Output();
    *portTaken = output.find("Address already in use") != std::string::npos;
    // Ended already, or too slow: then it is not wanted any more.
    m_postgres->Signal(SIGQUIT);
    Finish();
    SetProblem("postgres did not start on port " + std::to_string(m_port) + ":\n" + output);
    return false;
}

int PostgresCluster::Finish() {
    const int status = m_postgres->Wait(kStopBound);
    m_log += m_postgres->Output();
    m_postgres.reset();
    return status;
}

bool PostgresCluster::Stop() {
    if (m_shared) {
        SetProblem(kSharedNotOurs);
        return false;
    }
    if (!m_postgres) return true;
    m_postgres->Signal(SIGINT);  // fast shutdown: ends the sessions, then a checkpoint
    const int status = Finish();
    if (status != 0) SetProblem("postgres stopped with " + std::to_string(status));
    return status == 0;
}

bool PostgresCluster::Kill() {
    if (m_shared) {
        SetProblem(kSharedNotOurs);
        return false;
    }
    if (!m_postgres) return false;
    m_postgres->Signal(SIGKILL);
    // Its children hold its output open until they have noticed and gone,
    // so the wait also covers them; a start before that would find the
    // shared memory still in use.
    const int status = Finish();
    if (status != 128 + SIGKILL) SetProblem("postgres ended with " + std::to_string(status));
    return status == 128 + SIGKILL;
}

std::optional<std::string> PostgresCluster::Sql(const std::string& sql,
                                                const std::string& database) {
    // From a file rather than standard input: psql may be gone before it
    // reads, and CREATE DATABASE cannot share a -c with other statements.
    const std::string file = m_dir.File(("query-" + std::to_string(++m_queries) + ".sql").c_str());
    std::ofstream(file) << sql;
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    ChildOptions options = m_user;
    // Notices would mix with the rows: both come through one pipe.
    options.setEnv = {"PGOPTIONS=-c client_min_messages=warning", "PGCONNECT_TIMEOUT=10"};
    ChildProcess psql(Program("psql"),
                      {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", m_socketDir, "-p",
                       std::to_string(m_port), "-U", "postgres", "-d",
                       database.empty() ? m_database : database, "-f", file},
                      options);
    const int status = psql.Wait(kStartBound);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (status != 0) {
        SetProblem("psql ended with " + std::to_string(status) + " on\n" + sql + "\n" +
                   psql.Output());
        return std::nullopt;
    }
    return Trimmed(psql.Output());
}

std::string PostgresCluster::Log() const {
    return m_postgres ? m_log + m_postgres->Output() : m_log;
}

}  // namespace kovra::test
