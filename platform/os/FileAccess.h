// SPDX-License-Identifier: GPL-3.0-or-later
// What other users may do with an open file, as ssh judges a private key's
// file by its mode. Implemented in posix/FileAccess.cpp (the mode bits of
// the group and others) and win32/FileAccess.cpp, where a file's access is
// its folder's inherited access list rather than a mode, and nothing is
// judged (known stays false).
#pragma once

#include <cstdio>
#include <string>

namespace kovra::os {

struct OthersAccess {
    bool known = false;     // a regular file whose permissions were read
    bool mayWrite = false;  // the group or others may change it
    bool mayRead = false;   // the group or others may read it
    std::string mode;       // as chmod writes it ("0644"), for messages
};

OthersAccess AccessOfOthers(std::FILE* file);

}  // namespace kovra::os
