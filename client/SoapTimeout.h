// SPDX-License-Identifier: GPL-3.0-or-later
// The runtime's time-out convention: positive seconds, negative microseconds.
#pragma once

#include <chrono>

namespace kovra {

inline std::chrono::microseconds SoapTimeoutDuration(int timeout) {
    if (timeout > 0) return std::chrono::seconds(timeout);
    return std::chrono::microseconds(-static_cast<long long>(timeout));
}

}  // namespace kovra
