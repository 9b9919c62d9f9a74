// SPDX-License-Identifier: GPL-3.0-or-later
// On Windows https:// endpoints are checked by WinHTTP against the
// system's certificate store alone, with no authority of the program's own
// beside it: --cafile is refused at once rather than taken and silently
// unused. An authority is trusted there by adding it to the store.
#include <string>

#include "CaFileCheck.h"

namespace kovra {

std::string checkCaFile(const std::string&) {
    return "not on Windows: https:// endpoints are checked against the system's certificate "
           "store; add the authority there (Trusted Root Certification Authorities) instead";
}

}  // namespace kovra
