// SPDX-License-Identifier: GPL-3.0-or-later
#include "KovraRun.h"

#include <sys/wait.h>

#include <chrono>

namespace kovra::test {

// The signal note appears only when it is nonzero, e.g. "exit status -1 (signal 9) (killed: too
// slow)".
std::string Describe(const KovraRun& run) {
    return "exit status " + std::to_string(run.status) +
           (run.signal ? " (signal " + std::to_string(run.signal) + ")" : "") +
           (run.timedOut ? " (killed: too slow)" : "") + "\n--- stdout ---\n" + run.out +
           "\n--- stderr ---\n" + run.err;
}

KovraRun RunKovra(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                  ChildOptions options) {
    // The names are appended, so a caller's own unset names are kept. The directory and the
    // separate streams always override the caller's options.
    options.unsetEnv.insert(options.unsetEnv.end(),
                            {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    options.workingDirectory = dir;
    options.output = ChildOutput::Separate;
    ChildProcess kovra(KOVRA_EXE, arguments, options);
    KovraRun run;
    const int code = kovra.Wait(std::chrono::seconds(60));
    // A -1 from Wait counts as a timeout only when the child started; a failed start leaves
    // timedOut false and status -1.
    run.timedOut = code == -1 && kovra.Started();
    if (code >= 0 && WIFEXITED(kovra.RawStatus())) run.status = WEXITSTATUS(kovra.RawStatus());
    if (code >= 0 && WIFSIGNALED(kovra.RawStatus())) run.signal = WTERMSIG(kovra.RawStatus());
    run.out = kovra.Output();
    run.err = kovra.Error();
    run.usage = kovra.Usage();
    return run;
}

}  // namespace kovra::test
