// SPDX-License-Identifier: GPL-3.0-or-later
// The workers of AfxBeginThread that have not ended yet, counted the same
// way over every window system: the application's end and the test driver
// wait for them. How a worker's thread is made is the window system's
// (qt/Threads.cpp, win32/Threads.cpp).
#pragma once

namespace kovra::platform {

// Called by AfxBeginThread before the worker's thread starts, and by the
// worker when its procedure has returned (or when its thread could not be
// made).
void WorkerStarted();
void WorkerEnded();

int RunningThreadCount();
// Waits at most timeoutMs for every worker to end; false when one still runs.
bool WaitForThreads(int timeoutMs);

}  // namespace kovra::platform
