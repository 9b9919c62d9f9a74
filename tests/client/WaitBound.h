// SPDX-License-Identifier: GPL-3.0-or-later
// The bound of a wait that polls again after an interruption or a false
// alarm: how long each poll may still wait, for posix/ and win32/
// TestSocket.cpp alike.
#pragma once

#include <chrono>
#include <optional>

namespace kovra::test::sock {

class WaitBound {
public:
    // timeoutMs < 0: no bound.
    explicit WaitBound(int timeoutMs)
        : m_bounded(timeoutMs >= 0),
          m_deadline(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

    // The milliseconds the next poll may wait (-1: no bound); none once
    // the bound has passed.
    std::optional<int> Left() const {
        if (!m_bounded) return -1;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        return static_cast<int>(left.count());
    }

private:
    using Clock = std::chrono::steady_clock;
    bool m_bounded;
    Clock::time_point m_deadline;
};

}  // namespace kovra::test::sock
