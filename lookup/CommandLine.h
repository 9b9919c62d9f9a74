// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line, taken before any window exists: --help and
// --version, lookups from scripts (--query, --batch) that run without a
// display and end the process, and the options that also serve the window
// (--endpoint, --cafile).
#pragma once

#include <string>
#include <vector>

namespace kovra {

// Exit statuses of a run that ends on the command line.
enum CommandLineStatus : int {
    kExitAnswered = 0,       // the lookup, or every lookup of the batch, answered
    kExitServiceFailed = 1,  // the service failed (a batch: not every identifier answered)
    kExitUsage = 2,          // bad option or value, refused URL, unreadable or refused file
    kExitRefused = 3,        // --query: the identifier was refused (fewer than 5 bytes)
    kExitWriteFailed = 4,    // the answers could not be written (they went to standard error)
};

// Parses the command line (argv[0] is the program). Returns
// platform::kGoOnToWindow when the window is to run, after applying
// --endpoint and --cafile for this run; otherwise does the work, writes to
// standard output and error and returns the exit status. Never writes
// config.ini.
int RunCommandLine(int argc, char** argv);

// The same over already split arguments (without the program's name), for
// callers that have them as text.
int RunCommandLine(const std::vector<std::string>& arguments);

// "kovra <version>", from the build's project version.
std::string VersionText();

}  // namespace kovra
