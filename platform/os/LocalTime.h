// SPDX-License-Identifier: GPL-3.0-or-later
// Calendar time of a moment: in the zone the system is set to, and in UTC.
// Thread-safe (localtime_r/gmtime_r, localtime_s/gmtime_s). False for a
// moment the system cannot represent; parts is then zeroed.
#pragma once

#include <ctime>

namespace kovra::os {

bool LocalTimeOf(std::time_t moment, std::tm& parts);
bool UtcTimeOf(std::time_t moment, std::tm& parts);

}  // namespace kovra::os
