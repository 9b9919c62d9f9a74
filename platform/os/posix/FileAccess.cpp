// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileAccess.h"

#include <sys/stat.h>

namespace kovra::os {

OthersAccess AccessOfOthers(std::FILE* file) {
    OthersAccess access;
    struct stat st {};
    // A null stream, a failed fstat or anything but a regular file leaves known false.
    if (!file || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return access;
    char mode[8];
    // The permission bits as four octal digits: a stat mode of 0100644 gives "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    access.known = true;
    access.mayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    access.mayRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    access.mode = mode;
    return access;
}

}  // namespace kovra::os
