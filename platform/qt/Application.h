// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's entry point and the application object's registration.
#pragma once

#include <string>

class CWinApp;

namespace kovra::platform {

void RegisterApp(CWinApp* app);
void UnregisterApp(CWinApp* app);
// The executable's file name without extension.
const std::u16string& DefaultAppName();
// Creates the toolkit's application and runs the application object.
int RunApplication(int argc, char** argv);

}  // namespace kovra::platform
