// SPDX-License-Identifier: GPL-3.0-or-later
// --scan: the identifiers in each picture's barcodes, one a line or as
// records that name the picture; nothing is looked up.
#pragma once

#include <string>
#include <vector>

#include "ScanOutput.h"

namespace kovra::cli {

// Exit 2 when a file is no picture, else 1 when a picture holds none, 4
// when the identifiers could not be written.
int RunScan(const std::vector<std::string>& pictures, ScanFormat format);

}  // namespace kovra::cli
