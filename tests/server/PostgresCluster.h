// SPDX-License-Identifier: GPL-3.0-or-later
// A throwaway PostgreSQL cluster for the tests and the server bench: its own
// data folder in a temporary folder, a free loopback port, a role and a
// database "kovra".
// PostgreSQL refuses root, so as root everything of it runs as nobody.
// A test that never stops the cluster may share the one of its ctest run
// instead (PostgresClusterOptions::shared): it then has a database of its
// own there, and makes no cluster.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace kovra::test {

struct PostgresClusterOptions {
    // Off for the tests, which want speed and never outlive a crash of the
    // machine; on where commits must cost what they cost in service.
    bool fsync = false;
    // More settings as "name=value", each given to postgres with -c.
    std::vector<std::string> settings{};
    // In a ctest run that shares a cluster (SharedPostgres::OfTheRun), a
    // fresh database of that cluster, owned by kovra and dropped at the
    // end; Stop, Start and Kill then fail. Outside such a run (a test run by
    // itself), a cluster of its own as without it.
    bool shared = false;
};

class PostgresCluster {
public:
    // initdb in a fresh temporary folder, then Start(); Problem() says why
    // when it is not Running() afterwards.
    explicit PostgresCluster(PostgresClusterOptions options = {});
    // Stops the postgres it started and removes its folder.
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Started through this object and not stopped or killed since; or,
    // shared, its database made.
    bool Running() const { return m_postgres != nullptr || m_sharedReady; }
    // In the cluster of the ctest run.
    bool Shared() const { return m_shared; }
    // The last thing that went wrong (setup, start, stop, a Sql call), for
    // test messages; empty when nothing did.
    std::string Problem() const;
    int Port() const { return m_port; }
    // The postmaster's, 0 when not Running() or shared: its children are the cluster.
    pid_t Pid() const { return m_postgres ? m_postgres->Pid() : 0; }
    // The database of the test: "kovra" in a cluster of its own.
    std::string Database() const { return m_database; }
    std::string SocketDir() const { return m_socketDir; }
    // Of the role "kovra"; letters and digits only.
    std::string Password() const { return m_password; }
    // postgresql://kovra:<password>@127.0.0.1:<port>/<Database()>: TCP, scram-sha-256.
    std::string Uri() const;
    // The same without the password, for clients given it another way.
    std::string UriWithoutPassword() const;
    // Over the Unix socket, where every local user is trusted.
    std::string SocketUri() const;

    // Fast shutdown within a bound (then SIGKILL); true when it ended by
    // itself.
    bool Stop();
    // Starts again on the same data folder and port; true once it accepts
    // connections, within a bound.
    bool Start();
    // SIGKILL of the postmaster, as in a crash; true once it and its
    // children are gone, within a bound.
    bool Kill();

    // The SQL through psql as the superuser over the Unix socket: the rows
    // it printed (unaligned, without headers), trimmed; nullopt when it
    // failed (Problem() then has psql's messages). In Database() when no
    // database is named.
    std::optional<std::string> Sql(const std::string& sql, const std::string& database = {});

    // All postgres printed so far, over every start, for failure messages
    // (shared: nothing; the keeper has it).
    std::string Log() const;

private:
    // One attempt to start on m_port; sets *portTaken when the port was in
    // use.
    bool StartOnce(bool* portTaken);
    // Waits for the end of the postgres signalled, within a bound, and keeps
    // what it printed; its status as ChildProcess::Wait gives it.
    int Finish();
    void SetProblem(const std::string& problem);
    // Makes the database of the test in the run's cluster.
    void UseShared();

    TempDir m_dir{"kovra-postgres"};  // first: removed after postgres has ended
    PostgresClusterOptions m_options;
    ChildOptions m_user;
    std::string m_dataDir;
    std::string m_socketDir;
    int m_port = 0;
    std::string m_password;
    std::string m_database = "kovra";
    bool m_shared = false;
    bool m_sharedReady = false;  // its database made, not yet dropped
    std::unique_ptr<ChildProcess> m_postgres;
    std::string m_log;
    std::atomic<int> m_queries{0};
    mutable std::mutex m_problemMutex;
    std::string m_problem;
};

}  // namespace kovra::test
