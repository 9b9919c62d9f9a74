// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the benchmark's copy of the program only: once the main
// dialog has been painted, prints the moment and closes it, so the
// program ends as it does when the person closes it.
#include <time.h>

#include <cstdio>

#include "Afx.h"
#include "Seams.h"

namespace {

const bool kInstalled = [] {
    kovra::platform::SetDialogShownHook([](HWND dialog) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("shown %lld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    });
    return true;
}();

}  // namespace
