// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalTime.h"

namespace kovra::os {

bool LocalTimeOf(std::time_t moment, std::tm& parts) {
    // Zeroed first, so a moment the system cannot convert leaves every field zero.
    parts = std::tm{};
    return ::localtime_r(&moment, &parts) != nullptr;
}

bool UtcTimeOf(std::time_t moment, std::tm& parts) {
    parts = std::tm{};
    return ::gmtime_r(&moment, &parts) != nullptr;
}

}  // namespace kovra::os
