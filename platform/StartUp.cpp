// SPDX-License-Identifier: GPL-3.0-or-later
#include "StartUp.h"

namespace kovra::platform {
namespace {

// Function-local static, so a SetPreWindowStep call from another file's static initialiser finds
// it ready.
PreWindowStep& Step() {
    static PreWindowStep step = nullptr;
    return step;
}

}  // namespace

void SetPreWindowStep(PreWindowStep step) { Step() = step; }

// With no step set, the program goes on to its window.
int RunPreWindowStep(int argc, char** argv) { return Step() ? Step()(argc, argv) : kGoOnToWindow; }

}  // namespace kovra::platform
