// SPDX-License-Identifier: GPL-3.0-or-later
#include "UserFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kovra::os {
namespace {

// mkdir -p: the missing parents with the usual mode.
bool MakeParents(const std::string& folder) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string parent = folder.substr(0, slash);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

UserFolderEntry EnterUserFolder() {
    UserFolderEntry entry;
    // XDG base directories: an unset, empty or relative value means the default.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        entry.folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            entry.why = "HOME is not set";
            return entry;
        }
        entry.folder = std::string(home) + "/.config";
    }
    entry.folder += "/kovra";
    // The folder holds the key: only its owner may read it.
    if (!MakeParents(entry.folder) ||
        (::mkdir(entry.folder.c_str(), 0700) != 0 && errno != EEXIST) ||
        ::chdir(entry.folder.c_str()) != 0) {
        entry.why = std::strerror(errno);
        return entry;
    }
    entry.entered = true;
    return entry;
}

}  // namespace kovra::os
