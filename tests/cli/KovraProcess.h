// SPDX-License-Identifier: GPL-3.0-or-later
// The kovra executable run as a script would run it: arguments, bytes on
// standard input, a working directory of the test's, and no display at all
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset). Bounded: a run that
// has not ended after the limit is killed and reported as such.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kovra::test {

struct KovraRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// stderrTerminal: standard error is a pseudo-terminal instead of a pipe, as
// when a person runs it (its line ends then arrive as CR LF).
KovraRun RunKovra(const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                  const std::string& input = {},
                  std::chrono::seconds limit = std::chrono::seconds(60),
                  bool stderrTerminal = false);

// How a run went, for failure messages.
std::string Describe(const KovraRun& run);

}  // namespace kovra::test
