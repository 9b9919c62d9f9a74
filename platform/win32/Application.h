// SPDX-License-Identifier: GPL-3.0-or-later
// The application object's registration and its run, for the entry point.
#pragma once

#include <string>

class CWinApp;

namespace kovra::platform::win32 {

void RegisterApp(CWinApp* app);
void UnregisterApp(CWinApp* app);
// The executable's file name without extension.
const std::u16string& DefaultAppName();
// Runs the application object: InitInstance, then Run or ExitInstance;
// waits a short while for workers still running. Returns the exit status.
int RunApplication();

}  // namespace kovra::platform::win32
