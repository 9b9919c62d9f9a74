// SPDX-License-Identifier: GPL-3.0-or-later
// How the program meets the Linux desktop: its desktop file name (so that
// shells match its windows to its menu entry and icon) and Qt's own texts
// (edit menus, standard buttons) in the language of the program's own.
#pragma once

#include <string>

namespace kovra::platform {

// Call once the application object exists: its id (CWinApp::SetAppID), if
// it has one, becomes the desktop file name. Loads Qt's translation into the
// language of the version resource (its string table's, e.g. 0x0804,
// Chinese (PRC)) from translationsDir, or from Qt's translations path when
// it is empty; returns whether it was loaded. Without it (the translations
// are an optional package, the program may have no version resource) Qt's
// texts stay in English and nothing else changes.
bool JoinDesktop(const std::string& translationsDir = {});

}  // namespace kovra::platform
