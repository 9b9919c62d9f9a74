// SPDX-License-Identifier: GPL-3.0-or-later
// The packaged systemd units, run by hand as systemd would run them: the
// database the SQLite unit makes holds no demo key, and a command line the
// server refuses (a usage error, which fails the same way at every start)
// is not restarted by either unit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerProcess.h"
#include "ServerTestSupport.h"

using namespace kovra::test;

namespace {

// What the test needs of a unit file: the words of its ExecStart= (one,
// without quotes), its Environment= values, and its other settings.
struct Unit {
    std::vector<std::string> execStart;
    std::map<std::string, std::string> environment;
    std::map<std::string, std::string> settings;
};

Unit ReadUnit(const std::string& file) {
    Unit unit;
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (name == "ExecStart") {
            std::istringstream words(value);
            for (std::string word; words >> word;) unit.execStart.push_back(word);
        } else if (name == "Environment") {
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            const auto inner = value.find('=');
            unit.environment[value.substr(0, inner)] = value.substr(inner + 1);
        } else {
            unit.settings[name] = value;
        }
    }
    return unit;
}

// The arguments of ExecStart= as systemd passes them: specifiers and
// ${NAME} replaced (by, or else from the unit's Environment=).
std::vector<std::string> ArgumentsOf(const Unit& unit,
                                     const std::map<std::string, std::string>& by) {
    std::vector<std::string> args;
    for (std::size_t i = 1; i < unit.execStart.size(); ++i) {
        std::string word = unit.execStart[i];
        if (word.starts_with("${") && word.back() == '}') {
            const std::string name = word.substr(2, word.size() - 3);
            word = unit.environment.count(name) ? unit.environment.at(name) : "";
        }
        for (const auto& [from, to] : by) {
            for (auto at = word.find(from); at != std::string::npos; at = word.find(from, at)) {
                word.replace(at, from.size(), to);
                at += to.size();
            }
        }
        args.push_back(word);
    }
    return args;
}

const std::string kUnitDir = KOVRA_UNIT_DIR;

TEST(ServiceUnit, TheSqliteUnitMakesADatabaseWithoutTheDemoKey) {
    const Unit unit = ReadUnit(kUnitDir + "/kovra-server.service");
    TempDir state("kovra-unit");
    std::filesystem::create_directories(state.Path() / "kovra-server");
    // %S is the state directory's parent; no fixed port in a test.
    auto args = ArgumentsOf(unit, {{"%S", state.Path().string()}});
    const auto port = std::find(args.begin(), args.end(), "--port");
    ASSERT_NE(port, args.end());
    ASSERT_NE(port + 1, args.end());
    *(port + 1) = "0";
    args.insert(args.end(), {"--listen", "127.0.0.1"});
    ChildOptions options;
    options.parentDeathSignal = SIGKILL;
    ChildProcess server(KOVRA_SERVER_EXE, args, options);
    const int listening = WaitForListening(server);
    ASSERT_NE(listening, 0) << server.Output();

    const CallResult demo = CallService(EndpointAt(listening), "353325060000001", "KOVRA-DEMO-KEY");
    EXPECT_NE(demo.result.value_or("").find("查询密钥无效"), std::string::npos)
        << demo.fault << demo.result.value_or("");
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Output().find("KOVRA-DEMO-KEY"), std::string::npos) << server.Output();
    const RunOutcome keys =
        RunToEnd(KOVRA_SERVER_EXE, {"--list-keys", "--format", "json", "--db",
                                    (state.Path() / "kovra-server" / "kovra-server.db").string()});
    EXPECT_EQ(keys.status, 0) << keys.output;
    EXPECT_EQ(keys.output, "");
}

// Restart=on-failure would start a server with a wrong option again every
// few seconds for ever; the status of a usage error stops that.
TEST(ServiceUnit, AUsageErrorIsNotRestarted) {
    for (const char* name : {"kovra-server.service", "kovra-server@.service"}) {
        SCOPED_TRACE(name);
        const Unit unit = ReadUnit(kUnitDir + "/" + name);
        ASSERT_FALSE(unit.execStart.empty());
        if (!unit.settings.count("Restart")) continue;
        TempDir dir("kovra-unit");
        auto args = ArgumentsOf(
            unit, {{"%S", dir.Path().string()}, {"%d", dir.Path().string()}, {"%i", "0"}});
        args.push_back("--no-such-option");  // as a drop-in with a slip in it
        const RunOutcome run = RunToEnd(KOVRA_SERVER_EXE, args);
        EXPECT_NE(run.output.find("unknown argument: --no-such-option"), std::string::npos)
            << run.output;
        ASSERT_GT(run.status, 0) << run.output;
        const std::string prevent = unit.settings.count("RestartPreventExitStatus")
                                        ? unit.settings.at("RestartPreventExitStatus")
                                        : "";
        std::istringstream statuses(prevent);
        bool listed = false;
        for (std::string status; statuses >> status;) {
            listed = listed || status == std::to_string(run.status);
        }
        EXPECT_TRUE(listed) << "exit status " << run.status
                            << " is not in RestartPreventExitStatus=" << prevent;
    }
}

}  // namespace
