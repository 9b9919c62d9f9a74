// SPDX-License-Identifier: GPL-3.0-or-later
// The application object (the one CWinApp) as the layer knows it: set by
// its constructor, read by AfxGetApp and the entry point. The same over
// every window system; only the executable's name is asked of the system
// (ExecutableName, in qt/Application.cpp and win32/Application.cpp).
#pragma once

#include <string>

class CWinApp;

namespace kovra::platform {

void RegisterApp(CWinApp* app);
void UnregisterApp(CWinApp* app);
// The application object registered, or null.
CWinApp* RegisteredApp();
// The executable's file name without extension; "kovra" when unknown.
std::u16string ExecutableName();
// ExecutableName, asked once.
const std::u16string& DefaultAppName();

}  // namespace kovra::platform
