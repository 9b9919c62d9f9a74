// SPDX-License-Identifier: GPL-3.0-or-later
// How to reach the PostgreSQL cluster that one ctest run shares
// (kovra-test-postgres keeps it): a small file of name=value lines, named by
// the environment variable KOVRA_TEST_POSTGRES in the tests of its fixture.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kovra::test {

struct SharedPostgres {
    int port = 0;
    std::string socketDir;
    std::string password;  // of the role "kovra"
    pid_t keeper = 0;      // the process that holds the cluster
    pid_t run = 0;         // the ctest run it serves, which it does not outlive

    // The run's cluster when the environment names one: nullopt when it
    // names none, and a SharedPostgres with port 0 when its file cannot be
    // read (the fixture's set-up failed).
    static std::optional<SharedPostgres> OfTheRun();
    static std::optional<SharedPostgres> Read(const std::string& path);
    // Written whole or not at all: a reader never sees half of it.
    bool Write(const std::string& path) const;
    // For messages: where it listens, never the password.
    std::string Describe() const;
};

}  // namespace kovra::test
