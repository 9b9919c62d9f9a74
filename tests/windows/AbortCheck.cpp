// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-abort-check ENDPOINT DELAY_MS: a lookup at ENDPOINT on a thread of
// its own, cut from this thread (CallAbort, as the window and the command
// line's cancel do) after DELAY_MS. Prints how long the lookup went on
// after the cut and why it ended; exits 0 when it ended within a second of
// the cut, 1 when it did not, 2 on a usage error. For a server that never
// answers, under Wine (tests/windows/https.sh).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "CallAbort.h"
#include "Lookup.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kovra-abort-check ENDPOINT DELAY_MS\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    kovra::LookupRequest request = kovra::MakeLookupRequest(u"353325060000001", u"");
    request.endpoint = argv[1];
    auto abort = std::make_shared<kovra::CallAbort>();
    auto lookup = std::async(std::launch::async, [&] { return kovra::RunLookup(request, abort); });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    const Clock::time_point cut = Clock::now();
    abort->abort();
    // Bounded: the lookup's own bounds end it within 30 s in any case.
    if (lookup.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
        std::printf("the lookup did not end\n");
        std::fflush(stdout);
        std::_Exit(1);
    }
    const kovra::LookupOutcome outcome = lookup.get();
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut).count();
    std::printf("ended %lld ms after the cut: %s\n", static_cast<long long>(after),
                outcome.ok() ? "answered" : outcome.reason.c_str());
    return !outcome.ok() && after < 1000 ? 0 : 1;
}
