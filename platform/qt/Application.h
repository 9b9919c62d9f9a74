// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's entry point and the application object's registration.
#pragma once

#include "AppObject.h"

namespace kovra::platform {

// Creates the toolkit's application and runs the application object.
int RunApplication(int argc, char** argv);

}  // namespace kovra::platform
