// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLineMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CommandLine.h"
#include "ShownText.h"

namespace kovra::cli {

// Builds the whole line first and writes it with one fwrite, so a message is not split by other
// output. Visible is applied to the text before the "kovra: " prefix is added.
void Complain(const std::string& text) {
    std::string line = "kovra: " + Visible(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Writes two lines: the reason, then the pointer to --help.
int UsageError(const std::string& text) {
    Complain(text);
    Complain("try 'kovra --help'");
    return kExitUsage;
}

void TellWriteFailure(const std::string& what, const std::string& where, const std::string& error,
                      const std::string& more) {
    Complain("cannot write the " + what + " to " + where + ": " + error + more);
}

int FinishStandardOutput(const char* what) {
    // ferror also catches a write that failed before this call, even when the final flush
    // succeeds. If errno is 0, "write error" is reported instead.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitAnswered;
    // errno from the write that failed, or from the flush.
    TellWriteFailure(what, "standard output", errno ? std::strerror(errno) : "write error");
    return kExitWriteFailed;
}

}  // namespace kovra::cli
