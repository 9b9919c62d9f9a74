// SPDX-License-Identifier: GPL-3.0-or-later
// kovra run from a script in a test's folder: what it was given, what it
// said and how it ended.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace kovra::test {

struct KovraRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
    rusage usage{};   // processor time, peak memory
};

// How a run went, for failure messages.
std::string Describe(const KovraRun& run);

// kovra (KOVRA_EXE) with the arguments in folder dir, with no display at all
// (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) and its two streams
// apart; options may add input, limits or a user. Killed when it has not
// ended within a minute.
KovraRun RunKovra(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                  ChildOptions options = {});

}  // namespace kovra::test
