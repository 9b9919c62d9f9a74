// SPDX-License-Identifier: GPL-3.0-or-later
// The command line is taken before the window system is touched: --help,
// --version and lookups from scripts need no display. Without arguments
// the engine is not loaded until the window first needs it. Registered by
// static initialisation, as the application object is; linked into each
// program (kovra, kovra.exe), never from a library that could drop it.
#include "Engine.h"
#include "StartUp.h"

static const bool commandLineFirst =
    (kovra::platform::SetPreWindowStep(&kovra::RunCommandLineInEngine), true);
