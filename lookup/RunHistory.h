// SPDX-License-Identifier: GPL-3.0-or-later
// --history: the answers stored for one identifier, newest first.
#pragma once

#include <string>

namespace kovra::cli {

// Exit status 0 with answers printed, 1 when there are none (or the history
// cannot be read), 4 when they could not be written.
int RunHistory(const std::string& argument, bool json);

}  // namespace kovra::cli
