// SPDX-License-Identifier: GPL-3.0-or-later
// The program closed while its lookup waits for a silent service: the
// process ends within a second, the call cut, rather than after the
// service's time-outs (30 s).
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"

namespace kovra::test {
namespace {

using Clock = std::chrono::steady_clock;

// The lookup's server stays silent: a program that waited for the call would
// end with its bound of 30 s, or not at all.
TEST_F(QueryDialogTest, ProgramClosedDuringALookupExitsWithoutWaitingForTheCall) {
    LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
    ChildOptions options;
    options.setEnv = {"QT_QPA_PLATFORM=offscreen", "KOVRA_PROBE_ENDPOINT=" + server.url()};
    options.output = ChildOutput::Separate;
    ChildProcess probe(KOVRA_CLOSE_PROBE, {}, options);
    ASSERT_TRUE(probe.Started()) << probe.Problem();

    // "closing", then the end of the process.
    const bool saidClosing = !probe.WaitFor(std::regex("closing\n")).empty();
    const auto closing = Clock::now();
    const int status = probe.Wait();
    const auto exited = Clock::now();
    if (status < 0)
        FAIL() << "the program did not end; output: " << probe.Output() << probe.Error();
    ASSERT_TRUE(saidClosing) << probe.Output() << probe.Error();
    EXPECT_LT(exited - closing, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(probe.RawStatus())) << "ended by signal " << WTERMSIG(probe.RawStatus());
    EXPECT_FALSE(server.request().empty()) << "the lookup was under way";
    EXPECT_TRUE(server.clientHungUp(0, std::chrono::seconds(1))) << "its call was cut";
}

}  // namespace
}  // namespace kovra::test
