// SPDX-License-Identifier: GPL-3.0-or-later
// A window needs a display. Without one, Qt's platform plugin ends the
// process with an abort and advice (reinstalling) that does not fit; the
// program says instead that no display was found and what works without
// one, and ends with kExitNoDisplay.
#pragma once

#include <string>

namespace kovra::platform {

// As the command line's usage errors.
inline constexpr int kExitNoDisplay = 2;

// Why the window can have no display, as a line for standard error (with
// the program's name, without the line break); empty when it may have one,
// or needs none (QT_QPA_PLATFORM=offscreen and the like). Looked at before
// the toolkit starts: a desktop platform (xcb, wayland; the default) with
// neither DISPLAY nor WAYLAND_DISPLAY set.
std::string MissingDisplay();

// While one lives (around the toolkit's start): a display named but not
// reached (DISPLAY naming no running server) ends the process with the same
// kind of line and kExitNoDisplay, where Qt would abort.
class DisplayFailureGuard {
public:
    DisplayFailureGuard();
    ~DisplayFailureGuard();
    DisplayFailureGuard(const DisplayFailureGuard&) = delete;
    DisplayFailureGuard& operator=(const DisplayFailureGuard&) = delete;
};

}  // namespace kovra::platform
