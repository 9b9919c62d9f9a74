// SPDX-License-Identifier: GPL-3.0-or-later
// The workers of AfxBeginThread, as the end of the application sees them.
#pragma once

namespace kovra::platform::win32 {

// Waits at most timeoutMs for every worker to end; false when one still runs.
bool WaitForWorkers(int timeoutMs);

}  // namespace kovra::platform::win32
