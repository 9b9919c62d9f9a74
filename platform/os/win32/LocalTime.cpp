// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalTime.h"

namespace kovra::os {

bool LocalTimeOf(std::time_t moment, std::tm& parts) {
    parts = std::tm{};
    if (localtime_s(&parts, &moment) == 0) return true;
    // A failed conversion leaves all-zero parts rather than whatever localtime_s wrote, so a false
    // return never comes with usable-looking fields.
    parts = std::tm{};
    return false;
}

bool UtcTimeOf(std::time_t moment, std::tm& parts) {
    parts = std::tm{};
    if (gmtime_s(&parts, &moment) == 0) return true;
    parts = std::tm{};
    return false;
}

}  // namespace kovra::os
