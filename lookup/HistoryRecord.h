// SPDX-License-Identifier: GPL-3.0-or-later
// One stored answer as --history prints it: a heading line (local time,
// paid or free, the credits left, the host) over the answer, or a JSON
// Lines record.
#pragma once

#include <string>

#include "HistoryEntry.h"

namespace kovra {

// The entry's record, ending in a line feed. The answer is Normalized;
// terminal: the text goes to a terminal, where the answer is shown Visible
// (the host always is; JSON escapes control characters anyway).
std::string HistoryRecord(const HistoryEntry& entry, bool json, bool terminal);

}  // namespace kovra
