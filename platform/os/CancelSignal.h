// SPDX-License-Identifier: GPL-3.0-or-later
// A file removed should the run be cancelled while it exists: on POSIX by
// SIGINT, SIGTERM or SIGHUP, on Windows by Ctrl+C, Ctrl+Break or the
// console's closing (and log-off or shut-down). The file goes first, then
// the process ends as the cancel would have ended it. Only one file at a
// time, for the process (the system's state before Hold and Arm is kept
// in the implementation, once). Implemented in posix/CancelSignal.cpp (signal
// handlers, the signals held while the file is made) and
// win32/CancelSignal.cpp (SetConsoleCtrlHandler).
#pragma once

#include <filesystem>

namespace kovra::os {

class RemoveOnCancel {
public:
    RemoveOnCancel() = default;
    RemoveOnCancel(const RemoveOnCancel&) = delete;
    RemoveOnCancel& operator=(const RemoveOnCancel&) = delete;
    // Forgets the file (it is not removed: the caller removes or keeps it).
    ~RemoveOnCancel();

    // Holds a cancel back while the file is made and its name noted, so that
    // none comes between the two.
    void Hold();
    // The file just made (empty: none was), removed on a cancel from now on;
    // a held cancel comes through now.
    void Arm(const std::filesystem::path& file);
    // The file is gone or in place: a cancel ends the process as it would
    // have, and removes nothing.
    void Disarm();

private:
    bool m_held = false;
    bool m_armed = false;
};

}  // namespace kovra::os
