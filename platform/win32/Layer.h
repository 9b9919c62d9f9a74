// SPDX-License-Identifier: GPL-3.0-or-later
// What the Win32 layer tells a test driver of its own state, beyond what
// the system's functions tell anyone.
#pragma once

namespace kovra::platform::win32 {

// Workers started by AfxBeginThread that have not ended yet.
int RunningWorkers();

}  // namespace kovra::platform::win32
