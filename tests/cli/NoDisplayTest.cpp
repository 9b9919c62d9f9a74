// SPDX-License-Identifier: GPL-3.0-or-later
// kovra started for its window where there is no display: a line that says
// so and what works without one, and exit status 2, rather than Qt's abort
// with its advice to reinstall.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

constexpr char kWithoutDisplay[] =
    "; the window needs one. --query and --batch work without a display.\n";

struct DisplayCase {
    const char* name;
    std::vector<std::string> setEnv;  // beside DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset
    std::string said;                 // standard error, up to kWithoutDisplay
    friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }
};

class NoDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(NoDisplayTest, SaysSoAndExitsWithTwo) {
    TempDir dir("kovra-no-display");
    ChildOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.setEnv = GetParam().setEnv;
    options.workingDirectory = dir.Path();
    options.output = ChildOutput::Separate;
    ChildProcess kovra(KOVRA_EXE, {}, options);
    ASSERT_TRUE(kovra.Started()) << kovra.Problem();
    const int code = kovra.Wait();
    ASSERT_TRUE(code >= 0 && WIFEXITED(kovra.RawStatus())) << "status " << code << "\n"
                                                           << kovra.Error();
    EXPECT_EQ(WEXITSTATUS(kovra.RawStatus()), 2);
    const std::string error = kovra.Error();
    EXPECT_TRUE(error.ends_with(GetParam().said + kWithoutDisplay)) << error;
    EXPECT_EQ(error.find("Reinstalling"), std::string::npos) << error;
    EXPECT_EQ(kovra.Output(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplayTest,
    ::testing::Values(
        DisplayCase{"NothingSet",
                    {},
                    "kovra: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        DisplayCase{"DesktopPlatformsNamed",
                    {"QT_QPA_PLATFORM=wayland;xcb"},
                    "kovra: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        // A display server that is not there (no X server answers at 4711).
        DisplayCase{"DisplayNotRunning",
                    {"DISPLAY=:4711", "QT_QPA_PLATFORM=xcb"},
                    "kovra: could not connect to the display (DISPLAY=:4711)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovra::test
