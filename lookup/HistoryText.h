// SPDX-License-Identifier: GPL-3.0-or-later
// The history's texts and the once-per-run notice of a broken history: no
// SQLite, so the window links them without loading the database library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HistoryEntry.h"

namespace kovra {

// The credits left that a paid answer states ("剩余查询次数: N").
std::optional<std::int64_t> CreditsLeftIn(std::string_view answer);
// The entry to keep for an answer: paid (with the credits left) only when
// a key went with the lookup and the answer states the credits left; the
// time is left for Record to fill in.
HistoryEntry EntryForAnswer(std::string identifier, bool keyed, std::string answer,
                            std::string host);
// The host of an endpoint URL ("127.0.0.1", "example.com", "::1").
std::string HostOf(std::string_view endpoint);
// Seconds since 1970 as local time, "2026-12-14 13:52:07".
std::string LocalTimeText(std::int64_t answeredAt);
// Seconds since 1970 as UTC in ISO 8601, "2026-12-14T05:52:07Z".
std::string UtcTimeText(std::int64_t answeredAt);

// True the first time it is called in this run of the program (any
// thread), false afterwards: a broken history is told of once.
bool ClaimFailureNotice();
// Test seam: the next failure is told again.
void ResetFailureNoticeForTesting();

}  // namespace kovra
