// SPDX-License-Identifier: GPL-3.0-or-later
// One answer as the history keeps it: the time (UTC), the identifier as
// sent, whether it was paid for and the credits left that its answer
// states, the endpoint's host, and the answer's text. Never the key, nor
// any part of it.
//
// Paid means a credit was spent: a key went with the lookup and the answer
// states the credits left ("剩余查询次数: N"), which the service writes only
// under what the credit bought. A key it refused (invalid, used up,
// expired, past its daily limit) spends nothing and states none: such an
// answer is kept as a free one (EntryForAnswer), and one that an older
// Kovra kept as paid is read as free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kovra {

struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t answeredAt = 0;  // seconds since 1970 UTC
    std::string identifier;       // UTF-8, as sent
    bool paid = false;            // a credit was spent for it
    std::optional<std::int64_t> creditsLeft;
    std::string host;    // the endpoint's host
    std::string answer;  // UTF-8, as received
};

}  // namespace kovra
