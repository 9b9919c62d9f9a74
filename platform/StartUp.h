// SPDX-License-Identifier: GPL-3.0-or-later
// Work the program may do before the window system is touched: a step that
// the entry point runs on the raw command line before it creates the
// toolkit's application, so that command-line work (--help, lookups from
// scripts) needs no display. Registered once, by static initialisation of
// the program, like the application object.
// Implemented in StartUp.cpp (platform_base, no Qt).
#pragma once

namespace kovra::platform {

// What a pre-window step returns to let the program go on to its window.
inline constexpr int kGoOnToWindow = -1;

// Returns kGoOnToWindow, or the exit status of a run that ends here.
using PreWindowStep = int (*)(int argc, char** argv);

void SetPreWindowStep(PreWindowStep step);
// Runs the registered step; kGoOnToWindow when there is none.
int RunPreWindowStep(int argc, char** argv);

}  // namespace kovra::platform
