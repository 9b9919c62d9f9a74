// SPDX-License-Identifier: GPL-3.0-or-later
// --batch: every identifier of a list looked up, up to --jobs at a time,
// the results written in input order to standard output or --output's
// file as CSV or JSON Lines.
#pragma once

#include <string>

#include "IdentifierList.h"
#include "OutputFile.h"

namespace kovra::cli {

// Exit status 0 when every identifier was answered (from the history
// too), 1 when not, 4 when the results could not be written.
int RunBatch(const IdentifierList& list, const std::u16string& key, int jobs, bool json,
             bool reusePaid, bool skipBadCheckDigit, OutputFile& output);

}  // namespace kovra::cli
