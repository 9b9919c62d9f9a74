// SPDX-License-Identifier: GPL-3.0-or-later
// The kovra-server command line.
#include <gtest/gtest.h>

#include <vector>

#include "ServerCommandLine.h"

using namespace kovra::server;

namespace {

// Parse prepends a program name so each test lists only the options, and hands ParseCommandLine an
// argc and argv shaped as a process receives them; args is taken by value, so the caller's list is
// untouched.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kovra-server");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DefaultsServeOnTheDevelopmentPort) {
    const CommandLine c = Parse({});
    EXPECT_TRUE(c.error.empty());
    EXPECT_EQ(c.action, CommandLine::Action::Serve);
    EXPECT_EQ(c.options.port, 22689);
    EXPECT_TRUE(c.options.listen.empty());
    EXPECT_EQ(c.options.databasePath, "kovra-server.db");
}

// Each option is accepted both as "--name value" and as "--name=value", and repeated --listen
// values pile up in the order given rather than the last one winning; port 0 is accepted here,
// while MistakesAreRefused refuses -1 and 65536.
TEST(CommandLine, ServeOptionsInBothSpellings) {
    const CommandLine c = Parse(
        {"--listen", "::1", "--listen=0.0.0.0", "--port=0", "--db", "/tmp/x.db", "--threads", "3"});
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_EQ(c.options.listen, (std::vector<std::string>{"::1", "0.0.0.0"}));
    EXPECT_EQ(c.options.port, 0);
    EXPECT_EQ(c.options.databasePath, "/tmp/x.db");
    EXPECT_EQ(c.options.workers, 3);

    const CommandLine limits =
        Parse({"--max-connections", "500", "--max-peer-connections=8", "--request-timeout-ms",
               "250", "--busy-patience-ms=300", "--stop-grace-ms", "400"});
    ASSERT_TRUE(limits.error.empty()) << limits.error;
    EXPECT_EQ(limits.options.maxConnections, 500);
    EXPECT_EQ(limits.options.maxPeerConnections, 8);
    EXPECT_EQ(limits.options.requestTimeoutMillis, 250);
    EXPECT_EQ(limits.options.busyPatienceMillis, 300);
    EXPECT_EQ(limits.options.stopGraceMillis, 400);

    const CommandLine prefixes = Parse({"--ipv6-peer-prefix", "48", "--ipv4-peer-prefix=24"});
    ASSERT_TRUE(prefixes.error.empty()) << prefixes.error;
    EXPECT_EQ(prefixes.options.ipv6PeerPrefix, 48);
    EXPECT_EQ(prefixes.options.ipv4PeerPrefix, 24);
}

TEST(CommandLine, APostgresDatabaseAndItsSecret) {
    const CommandLine c =
        Parse({"--db", "postgresql://kovra@db.example/kovra", "--secret-file=/etc/kovra/secret"});
    ASSERT_TRUE(c.error.empty()) << c.error;
    EXPECT_EQ(c.options.databasePath, "postgresql://kovra@db.example/kovra");
    EXPECT_EQ(c.options.secretFile, "/etc/kovra/secret");
    EXPECT_TRUE(Parse({}).options.secretFile.empty());  // beside a SQLite file

    const CommandLine add =
        Parse({"--add-key", "K", "--credits", "5", "--db", "postgres:///k", "--secret-file", "s"});
    ASSERT_TRUE(add.error.empty()) << add.error;
    EXPECT_EQ(add.options.secretFile, "s");
}

TEST(CommandLine, DefaultLimits) {
    const ServerOptions o = Parse({}).options;
    EXPECT_EQ(o.maxPeerConnections, 64);
    EXPECT_EQ(o.maxConnections, 0);  // what the free descriptors allow, at most 8192
    EXPECT_EQ(o.ipv4PeerPrefix, 32);
    EXPECT_EQ(o.ipv6PeerPrefix, 64);
    EXPECT_EQ(o.requestTimeoutMillis, 10'000);
    EXPECT_EQ(o.busyPatienceMillis, 10'000);
    EXPECT_EQ(o.stopGraceMillis, 2'000);
    EXPECT_EQ(o.maxRequestBytes, 8u * 1024);
}

// --help and --version win over serve options given before them, as "--port 0 --version" shows,
// yet "--port x -h" still reports an error, so a bad value is caught even when help is asked for.
TEST(CommandLine, KeyAdministration) {
    const CommandLine add = Parse({"--add-key", "K1", "--credits", "25", "--db", "k.db"});
    ASSERT_TRUE(add.error.empty()) << add.error;
    EXPECT_EQ(add.action, CommandLine::Action::AddKey);
    EXPECT_EQ(add.key, "K1");
    EXPECT_EQ(add.credits, 25);
    EXPECT_EQ(add.options.databasePath, "k.db");

    const CommandLine remove = Parse({"--remove-key", "K1"});
    EXPECT_EQ(remove.action, CommandLine::Action::RemoveKey);
    EXPECT_EQ(Parse({"--help"}).action, CommandLine::Action::Help);
    EXPECT_EQ(Parse({"--version"}).action, CommandLine::Action::Version);
    EXPECT_EQ(Parse({"--port", "0", "--version"}).action, CommandLine::Action::Version);
    EXPECT_EQ(Parse({"--port", "x", "-h"}).error.empty(), false);
}

// "--add-key --credits 5": the key is missing, not an argument unknown.
TEST(CommandLine, AKeyOptionWithoutItsKeySaysSo) {
    // "--credits" directly after the key option must not be taken as the key: the parser reports
    // the missing key by naming both the option and the word it met instead.
    for (const char* option : {"--add-key", "--remove-key"}) {
        const CommandLine c = Parse({option, "--credits", "5", "--db", "k.db"});
        EXPECT_NE(c.error.find(std::string(option) + " needs a key before --credits"),
                  std::string::npos)
            << c.error;
    }
    // A key that begins with "--" is given with "=".
    const CommandLine odd = Parse({"--add-key=--odd", "--credits", "5"});
    // The "=" form is the only way to give a key that begins with "--", and the credits after it
    // still parse normally.
    ASSERT_TRUE(odd.error.empty()) << odd.error;
    EXPECT_EQ(odd.key, "--odd");
    EXPECT_EQ(odd.credits, 5);
}

// Each entry holds one mistake: numbers out of range (port above 65535 or negative, zero counts
// and times, prefixes of zero or above 32 or 128, busy patience over 600000), trailing text such
// as "80x" or "1e3", an option missing its value at the end, empty paths, a key without --credits
// or credits without a key, two key actions at once, and unknown words including a bare "serve".
TEST(CommandLine, MistakesAreRefused) {
    const std::vector<std::vector<const char*>> wrong = {
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--port"},
        {"--threads", "0"},
        {"--max-connections", "0"},
        {"--max-peer-connections", "-3"},
        {"--request-timeout-ms", "0"},
        {"--ipv6-peer-prefix", "0"},
        {"--ipv6-peer-prefix", "129"},
        {"--ipv4-peer-prefix", "33"},
        {"--ipv4-peer-prefix"},
        {"--request-timeout-ms"},
        {"--busy-patience-ms", "0"},
        {"--busy-patience-ms", "600001"},
        {"--stop-grace-ms", "0"},
        {"--stop-grace-ms"},
        {"--db", ""},
        {"--secret-file"},
        {"--secret-file", ""},
        {"--listen"},
        {"--add-key", "K"},
        {"--credits", "5"},
        {"--add-key", "K", "--credits", "0"},
        {"--add-key", "K", "--credits", "1e3"},
        {"--add-key", "K", "--remove-key", "K"},
        {"--verbose"},
        {"serve"},
    };
    for (const auto& args : wrong) {
        // args.front() labels a failure with the case's first word only, so cases sharing a first
        // option print the same label.
        EXPECT_FALSE(Parse(args).error.empty()) << args.front();
    }
}

}  // namespace
