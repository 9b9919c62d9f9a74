// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryText.h"

#include <atomic>
#include <charconv>
#include <ctime>
#include <utility>

#include "LocalTime.h"

namespace kovra {

namespace {

// This flag is process-wide and atomic, so only one thread wins the notice even when several fail
// at once.
std::atomic<bool> g_failureTold{false};

}  // namespace

std::optional<std::int64_t> CreditsLeftIn(std::string_view answer) {
    constexpr std::string_view kLabel = "剩余查询次数: ";
    // rfind takes the last occurrence of the label. The blank after the colon is part of the
    // label, so the label followed by "41" gives 41 and the label followed by a letter gives
    // nullopt.
    const std::size_t at = answer.rfind(kLabel);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = answer.data() + at + kLabel.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(begin, answer.data() + answer.size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    return value;
}

HistoryEntry EntryForAnswer(std::string identifier, bool keyed, std::string answer,
                            std::string host) {
    HistoryEntry entry;
    entry.identifier = std::move(identifier);
    // Without a key the credits are never looked for, so the entry is free even when the answer
    // states credits. paid follows from creditsLeft alone.
    if (keyed) entry.creditsLeft = CreditsLeftIn(answer);
    entry.paid = entry.creditsLeft.has_value();
    entry.answer = std::move(answer);
    entry.host = std::move(host);
    return entry;
}

std::string HostOf(std::string_view endpoint) {
    std::size_t start = endpoint.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::string_view rest = endpoint.substr(start);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) return std::string(rest.substr(1, rest.find(']') - 1));
    return std::string(rest.substr(0, rest.find(':')));
}

namespace {

std::string TimeText(std::int64_t answeredAt, bool local) {
    const auto t = static_cast<std::time_t>(answeredAt);
    std::tm parts{};
    if (local)
        os::LocalTimeOf(t, parts);
    else
        os::UtcTimeOf(t, parts);
    char text[40];
    const std::size_t n = local ? std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts)
                                : std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, n);
}

}  // namespace

std::string LocalTimeText(std::int64_t answeredAt) { return TimeText(answeredAt, true); }

std::string UtcTimeText(std::int64_t answeredAt) { return TimeText(answeredAt, false); }

// exchange returns the earlier value, so only the first call sees false and returns true.
bool ClaimFailureNotice() { return !g_failureTold.exchange(true); }

void ResetFailureNoticeForTesting() { g_failureTold.store(false); }

}  // namespace kovra
