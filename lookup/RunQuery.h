// SPDX-License-Identifier: GPL-3.0-or-later
// --query: one identifier looked up (or answered from the history), its
// answer written to standard output or --output's file.
#pragma once

#include <string>

#include "OutputFile.h"

namespace kovra::cli {

// Exit status 0 answered, 1 failed, 3 refused, 4 not written.
int RunQuery(const std::string& argument, const std::u16string& key, bool reusePaid,
             OutputFile& output);

}  // namespace kovra::cli
