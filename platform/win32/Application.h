// SPDX-License-Identifier: GPL-3.0-or-later
// The application object's registration and its run, for the entry point.
#pragma once

#include "AppObject.h"

namespace kovra::platform::win32 {

// A dialog's window was made; one could not be (told on standard error,
// which a person starting the program from a console or a script reads).
void NoteDialogCreated();
void ReportDialogFailure(unsigned long error);

// The exit status of a run whose first dialog could not be opened (no
// window system, as under Wine without a display): as on Linux.
inline constexpr int kExitNoWindow = 2;

// Runs the application object: InitInstance, then Run or ExitInstance;
// waits a short while for workers still running. Returns the exit status:
// kExitNoWindow when no dialog could be opened at all.
int RunApplication();

}  // namespace kovra::platform::win32
