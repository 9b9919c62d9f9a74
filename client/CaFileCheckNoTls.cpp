// SPDX-License-Identifier: GPL-3.0-or-later
// A build without TLS has no use for an extra authority: --cafile is
// refused at once, as an https:// endpoint is, rather than taken and
// silently unused.
#include <string>

#include "CaFileCheck.h"

namespace kovra {

std::string checkCaFile(const std::string&) {
    return "this build of kovra has no TLS (https:// endpoints are not in this build yet)";
}

}  // namespace kovra
