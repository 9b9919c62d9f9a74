// SPDX-License-Identifier: GPL-3.0-or-later
// The throwaway PostgreSQL cluster the server tests stand on: it answers
// over its socket and over TCP with the password only, keeps its data over
// a restart and a crash, and leaves nothing behind; the one a ctest run
// shares gives each test a database of its own.
#include "PostgresCluster.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "SharedPostgres.h"

using namespace kovra::test;

namespace {

struct ClientResult {
    int status = -1;
    std::string output;
};

// psql as the test's own user, never prompting, with only the password
// given here (none from a password file).
ClientResult Psql(const PostgresCluster& cluster, const std::string& uri,
                  const std::string& password, const std::string& sql) {
    ChildOptions options;
    options.setEnv = {"PGPASSWORD=" + password, "PGPASSFILE=" + cluster.SocketDir() + "/none"};
    // -X skips any psqlrc, -w never asks for a password, and -A with -t prints bare unaligned rows
    // without headers, so one value comes out as plain text such as "kovra".
    ChildProcess psql(KOVRA_PG_BINDIR "/psql", {"-X", "-w", "-q", "-A", "-t", "-d", uri, "-c", sql},
                      options);
    ClientResult result;
    // A psql that fails to connect exits with 2; the TCP cases below rely on that status.
    result.status = psql.Wait(std::chrono::seconds(30));
    result.output = psql.Output();
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result;
}

// True when a TCP connection to the loopback port is accepted; the tests use it to tell whether a
// postmaster is still listening after Stop, Kill or the destructor.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class PostgresClusterTest : public testing::Test {
protected:
    // Defaults to a cluster of its own, which the restart tests need because Stop, Start and Kill
    // fail on a shared one.
    explicit PostgresClusterTest(bool shared = false) : m_cluster({.shared = shared}) {}

    void SetUp() override {
        // A failed assertion in SetUp skips the test body, so the tests below may assume a running
        // cluster.
        ASSERT_TRUE(m_cluster.Running()) << m_cluster.Problem() << "\n" << m_cluster.Log();
    }
    PostgresCluster m_cluster;
};

TEST_F(PostgresClusterTest, AnswersTheSuperuserAndKovraOverTheSocket) {
    EXPECT_EQ(m_cluster.Sql("SELECT 1"), "1") << m_cluster.Problem();
    // Sql runs as the superuser postgres, in Database(), which is kovra for a cluster of its own.
    EXPECT_EQ(m_cluster.Sql("SELECT current_user, current_database()"), "postgres|kovra");
    EXPECT_EQ(m_cluster.Sql("SELECT datname FROM pg_database WHERE datname = 'kovra'", "postgres"),
              "kovra");
    // No password at all: over the socket the role kovra gets in because every local user is
    // trusted.
    const auto kovra = Psql(m_cluster, m_cluster.SocketUri(), "", "SELECT current_user");
    EXPECT_EQ(kovra.status, 0) << kovra.output;
    EXPECT_EQ(kovra.output, "kovra");
    // A failing statement is reported, and stops the rest.
    EXPECT_EQ(m_cluster.Sql("SELECT nonsense; SELECT 2"), std::nullopt);
    EXPECT_NE(m_cluster.Problem().find("nonsense"), std::string::npos) << m_cluster.Problem();
}

TEST_F(PostgresClusterTest, StoresThePasswordAsScram) {
    EXPECT_EQ(m_cluster.Sql("SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid "
                            "WHERE rolname = 'kovra'"),
              "t")
        << m_cluster.Problem();
    EXPECT_EQ(m_cluster.Password().size(), 24u);
    // A position of 0 means Uri() begins with the whole expected prefix, password and port
    // included.
    EXPECT_EQ(m_cluster.Uri().find("postgresql://kovra:" + m_cluster.Password() +
                                   "@127.0.0.1:" + std::to_string(m_cluster.Port()) + "/kovra"),
              0u);
}

struct TcpCase {
    const char* name;
    bool passwordInUri;
    // Only the exact text "right" is replaced by the cluster's password, in
    // TakesTheRightPasswordOnly.
    const char* givenPassword;  // "" none, "right" the cluster's, else this one
    const char* refusal;        // what psql says when refused, nullptr when accepted
};

// gtest prints a parameter through PrintTo, so a failure shows the case's name rather than raw
// bytes.
void PrintTo(const TcpCase& c, std::ostream* os) { *os << c.name; }

// On the run's cluster when there is one: made as any other.
class PostgresClusterTcp : public PostgresClusterTest, public testing::WithParamInterface<TcpCase> {
protected:
    // Passing true makes these cases use the run's shared cluster when there is one.
    PostgresClusterTcp() : PostgresClusterTest(true) {}
};

TEST_P(PostgresClusterTcp, TakesTheRightPasswordOnly) {
    const TcpCase& c = GetParam();
    const std::string uri = c.passwordInUri ? m_cluster.Uri() : m_cluster.UriWithoutPassword();
    // An empty givenPassword still sets PGPASSWORD, to the empty string, and the password file
    // points nowhere, so NoPassword really has none.
    const std::string password =
        std::string(c.givenPassword) == "right" ? m_cluster.Password() : c.givenPassword;
    const auto result = Psql(m_cluster, uri, password, "SELECT current_user");
    if (c.refusal) {
        EXPECT_EQ(result.status, 2) << result.output;
        EXPECT_NE(result.output.find(c.refusal), std::string::npos) << result.output;
    } else {
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(result.output, "kovra");
    }
}

// Two ways in with the right password, then a wrong one and none; the last lambda names each
// instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresClusterTcp,
    testing::Values(TcpCase{"PasswordInUri", true, "", nullptr},
                    TcpCase{"PasswordFromEnvironment", false, "right", nullptr},
                    TcpCase{"WrongPassword", false, "not-the-password",
                            "password authentication failed for user \"kovra\""},
                    TcpCase{"NoPassword", false, "", "no password supplied"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestartCase {
    const char* name;
    // Pointer to Stop or Kill, called through .* in KeepsDataAndPort.
    bool (PostgresCluster::*end)();
    bool recovers;  // whether the next start has to replay its log
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class PostgresClusterRestart : public PostgresClusterTest,
                               public testing::WithParamInterface<RestartCase> {};

TEST_P(PostgresClusterRestart, KeepsDataAndPort) {
    const int port = m_cluster.Port();
    // The statements print no rows, so success is the empty string; the owner change lets kovra
    // count the rows over TCP after the restart.
    ASSERT_EQ(m_cluster.Sql("CREATE TABLE kept (id int PRIMARY KEY, note text);"
                            "INSERT INTO kept VALUES (1, 'before');"
                            "ALTER TABLE kept OWNER TO kovra;"),
              "")
        << m_cluster.Problem();

    ASSERT_TRUE((m_cluster.*GetParam().end)()) << m_cluster.Problem() << "\n" << m_cluster.Log();
    EXPECT_FALSE(m_cluster.Running());
    // Both checks must fail, showing the postmaster really ended and nothing else took its port.
    EXPECT_FALSE(Accepts(port));
    EXPECT_EQ(m_cluster.Sql("SELECT 1"), std::nullopt);

    ASSERT_TRUE(m_cluster.Start()) << m_cluster.Problem() << "\n" << m_cluster.Log();
    EXPECT_TRUE(m_cluster.Running());
    // Start reuses m_port, so the port read before the end must match.
    EXPECT_EQ(m_cluster.Port(), port);
    EXPECT_EQ(m_cluster.Sql("SELECT note FROM kept WHERE id = 1"), "before") << m_cluster.Problem();
    const auto kovra = Psql(m_cluster, m_cluster.Uri(), "", "SELECT count(*) FROM kept");
    EXPECT_EQ(kovra.status, 0) << kovra.output;
    EXPECT_EQ(kovra.output, "1");
    // Only a start after Kill replays the log; after a fast shutdown the log must not say recovery
    // ran.
    EXPECT_EQ(m_cluster.Log().find("automatic recovery in progress") != std::string::npos,
              GetParam().recovers)
        << m_cluster.Log();
}

INSTANTIATE_TEST_SUITE_P(Cases, PostgresClusterRestart,
                         testing::Values(RestartCase{"FastShutdown", &PostgresCluster::Stop, false},
                                         RestartCase{"Crash", &PostgresCluster::Kill, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SettingsCase {
    const char* name;
    PostgresClusterOptions options;
    const char* fsync;      // SHOW fsync
    const char* walTiming;  // SHOW track_wal_io_timing
};

void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class PostgresClusterSettings : public testing::TestWithParam<SettingsCase> {};

// The tests' cluster skips the disk flushes; the bench's must make them.
TEST_P(PostgresClusterSettings, RunsWithTheOptionsGivenAfterEveryStart) {
    PostgresCluster cluster(GetParam().options);
    ASSERT_TRUE(cluster.Running()) << cluster.Problem() << "\n" << cluster.Log();
    // Two rounds: the checks run on the first start, then again after Stop and Start, proving the
    // options are passed on every start.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        EXPECT_EQ(cluster.Sql("SHOW fsync"), std::string(GetParam().fsync)) << cluster.Problem();
        EXPECT_EQ(cluster.Sql("SHOW track_wal_io_timing"), std::string(GetParam().walTiming));
        // Pid() is the postmaster's, which it writes first in postmaster.pid.
        EXPECT_EQ(cluster.Sql("SELECT split_part(pg_read_file('postmaster.pid'), E'\\n', 1)"),
                  std::to_string(cluster.Pid()));
        ASSERT_TRUE(cluster.Stop()) << cluster.Problem();
        // Stop clears the postmaster, so Pid() falls back to 0.
        EXPECT_EQ(cluster.Pid(), 0);
        if (start == 1) {
            ASSERT_TRUE(cluster.Start()) << cluster.Problem() << "\n" << cluster.Log();
        }
    }
}

// Default expects both settings off; the second turns fsync on through the option and
// track_wal_io_timing through a -c setting.
INSTANTIATE_TEST_SUITE_P(Cases, PostgresClusterSettings,
                         testing::Values(SettingsCase{"Default", {}, "off", "off"},
                                         SettingsCase{"FsyncAndASetting",
                                                      {.fsync = true,
                                                       .settings = {"track_wal_io_timing=on"}},
                                                      "on",
                                                      "on"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostgresClusterEnd, LeavesNeitherServerNorFolder) {
    int port = 0;
    std::filesystem::path folder;
    {
        PostgresCluster cluster;
        ASSERT_TRUE(cluster.Running()) << cluster.Problem() << "\n" << cluster.Log();
        port = cluster.Port();
        // The socket folder sits directly in the cluster's temporary folder, so its parent is the
        // folder that must vanish.
        folder = std::filesystem::path(cluster.SocketDir()).parent_path();
        ASSERT_TRUE(Accepts(port));
        ASSERT_TRUE(std::filesystem::exists(folder));
    }
    EXPECT_FALSE(Accepts(port));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Under ctest: databases of their own in one cluster that no test may stop,
// each dropped at its end.
TEST(PostgresClusterShared, GivesEachADatabaseOfItsOwnAndDropsIt) {
    // SharedPostgres::OfTheRun() is empty outside a ctest run with the shared fixture.
    if (!SharedPostgres::OfTheRun()) GTEST_SKIP() << "only under ctest, with its fixture";
    std::string name;
    {
        // Two shared instances in one process get one cluster and two different databases.
        PostgresCluster first({.shared = true}), second({.shared = true});
        ASSERT_TRUE(first.Running()) << first.Problem();
        ASSERT_TRUE(second.Running()) << second.Problem();
        EXPECT_TRUE(first.Shared());
        EXPECT_EQ(first.Port(), second.Port());
        EXPECT_EQ(first.Pid(), 0);
        EXPECT_NE(first.Database(), second.Database());
        // The text after the last slash in Uri() is the database name.
        EXPECT_EQ(first.Uri().substr(first.Uri().rfind('/') + 1), first.Database());

        // Owned by kovra, reached over TCP with the password.
        const auto made = Psql(first, first.Uri(), "", "CREATE TABLE mine (id int)");
        EXPECT_EQ(made.status, 0) << made.output;
        EXPECT_EQ(first.Sql("SELECT tableowner FROM pg_tables WHERE tablename = 'mine'"), "kovra");
        EXPECT_EQ(second.Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'mine'"), "0");

        // Each call must fail and leave the same message, and the cluster must still accept
        // connections afterwards.
        for (bool (PostgresCluster::*call)() :
             {&PostgresCluster::Stop, &PostgresCluster::Kill, &PostgresCluster::Start}) {
            EXPECT_FALSE((first.*call)());
            EXPECT_NE(first.Problem().find("not stopped or started by one"), std::string::npos)
                << first.Problem();
        }
        EXPECT_TRUE(Accepts(first.Port()));
        name = first.Database();
    }
    // first and second are gone by here, so their databases should be dropped; a new instance
    // looks for the old name in pg_database.
    PostgresCluster later({.shared = true});
    ASSERT_TRUE(later.Running()) << later.Problem();
    EXPECT_EQ(later.Sql("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
}

}  // namespace
