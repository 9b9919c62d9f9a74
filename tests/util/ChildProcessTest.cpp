// SPDX-License-Identifier: GPL-3.0-or-later
// The child process every test and benchmark starts its programs with:
// what it gives the child, what it reads back, and that each way of waiting
// ends within its bound.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>

#include "TempDir.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ChildCase {
    const char* name;
    const char* script;  // for sh -c
    // The options, given the case's own folder.
    std::function<ChildOptions(const fs::path&)> options;
    // What the test does with the child; returns its status.
    std::function<int(ChildProcess&)> drive;
    int status;
    int signal;       // that ended it; 0: it exited
    std::string out;  // "$DIR" stands for the case's folder
    std::string err;
};

void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongInput = [] {
    // More than a pipe holds: the input must be fed while the output is read.
    std::string text;
    for (int i = 0; text.size() < 256 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}();

ChildOptions Default(const fs::path&) { return {}; }
int JustWait(ChildProcess& child) { return child.Wait(); }

const ChildCase kCases[] = {
    {"SeparateOutputWithAnExitStatus", "echo out; echo err >&2; exit 3",
     [](const fs::path&) { return ChildOptions{.output = ChildOutput::Separate}; }, JustWait, 3, 0,
     "out\n", "err\n"},
    {"StandardInputEchoed", "exec cat",
     [](const fs::path&) { return ChildOptions{.input = kLongInput}; }, JustWait, 0, 0, kLongInput,
     ""},
    {"IgnoringSigtermIsKilledAtTheBound", "trap '' TERM; echo ready; exec sleep 60", Default,
     [](ChildProcess& child) {
         EXPECT_EQ(child.WaitFor(std::regex("ready")), "ready");
         return child.Stop(SIGTERM, 200ms);
     },
     -1, SIGKILL, "ready\n", ""},
    // A bound far beyond the test's own time-out: only the end can return.
    {"WaitForIsEmptyWhenTheChildEndsFirst", "echo starting", Default,
     [](ChildProcess& child) {
         EXPECT_EQ(child.WaitFor(std::regex("listening on (\\d+)"), 1h), "");
         return child.Wait();
     },
     0, 0, "starting\n", ""},
    {"EnvironmentSetAndUnsetOutputMerged",
     "echo \"set=$KOVRA_CHILD_SET unset=${KOVRA_CHILD_UNSET-none} kept=$KOVRA_CHILD_KEPT\"; "
     "echo to-err >&2",
     [](const fs::path&) {
         return ChildOptions{.setEnv = {"KOVRA_CHILD_SET=given"},
                             .unsetEnv = {"KOVRA_CHILD_UNSET"}};
     },
     JustWait, 0, 0, "set=given unset=none kept=kept\nto-err\n", ""},
    {"DescriptorLimitSoftAndHard", "ulimit -Sn; ulimit -Hn",
     [](const fs::path&) { return ChildOptions{.descriptorLimit = 64}; }, JustWait, 0, 0,
     "64\n64\n", ""},
    {"OutputToAFileFromItsWorkingFolder", "pwd -P; echo err >&2; exit 4",
     [](const fs::path& dir) {
         return ChildOptions{
             .workingDirectory = dir, .output = ChildOutput::File, .outputFile = dir / "out.log"};
     },
     [](ChildProcess& child) {
         EXPECT_EQ(child.WaitFor(std::regex("e(r)r")), "r");
         return child.Wait();
     },
     4, 0, "$DIR\nerr\n", ""},
};

class ChildProcessCases : public testing::TestWithParam<ChildCase> {
protected:
    static void SetUpTestSuite() {
        ::setenv("KOVRA_CHILD_SET", "replaced", 1);
        ::setenv("KOVRA_CHILD_UNSET", "removed", 1);
        ::setenv("KOVRA_CHILD_KEPT", "kept", 1);
    }
};

TEST_P(ChildProcessCases, GivesReadsAndEndsTheChild) {
    const ChildCase& c = GetParam();
    TempDir dir("kovra-child");
    ChildProcess child("sh", {"-c", c.script}, c.options(dir.Path()));
    ASSERT_TRUE(child.Started()) << child.Problem();
    const pid_t pid = child.Pid();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(c.drive(child), c.status) << child.Output() << child.Error();
    EXPECT_EQ(child.Pid(), 0) << "reaped";
    const int raw = child.RawStatus();
    if (c.signal == 0) {
        EXPECT_TRUE(WIFEXITED(raw));
    } else {
        ASSERT_TRUE(WIFSIGNALED(raw));
        EXPECT_EQ(WTERMSIG(raw), c.signal);
    }
    std::string out = c.out;
    if (const auto at = out.find("$DIR"); at != std::string::npos) {
        out.replace(at, 4, fs::canonical(dir.Path()).string());
    }
    const std::string output = child.Output();
    EXPECT_EQ(output.size(), out.size());
    EXPECT_TRUE(output == out) << output.substr(0, 200);
    EXPECT_EQ(child.Error(), c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessCases, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovra::test
