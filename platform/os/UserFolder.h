// SPDX-License-Identifier: GPL-3.0-or-later
// The user's own folder for Kovra's files (config.ini, history.db), made
// the working directory when the program is started for a person rather
// than in a folder chosen for it: from the Start menu on Windows, where an
// all-users shortcut cannot name a per-user "Start in" folder that exists
// for every user. Implemented in posix/UserFolder.cpp
// (${XDG_CONFIG_HOME:-~/.config}/kovra, mode 0700, as the desktop menu's
// launcher makes it) and win32/UserFolder.cpp (%APPDATA%\Kovra).
#pragma once

#include <string>

namespace kovra::os {

struct UserFolderEntry {
    bool entered = false;
    std::string folder;  // UTF-8; empty when it could not even be named
    std::string why;     // when not entered: the reason, for a message
};

// Makes the folder (and its missing parents) when missing and enters it;
// on failure the working directory is left as it was.
UserFolderEntry EnterUserFolder();

}  // namespace kovra::os
