// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup history: every answer received (the dialog's lookups and
// batches, the command line) kept in history.db in the current directory,
// beside config.ini, so that an identifier answered by a paid lookup is not
// paid for twice and last week's answers can be read again.
//
// What an entry holds: the time (UTC), the identifier as sent, whether it
// was paid for and the credits left that its answer states, the endpoint's
// host, and the answer's text. Never the key, nor any part of it.
//
// Paid means a credit was spent: a key went with the lookup and the answer
// states the credits left ("剩余查询次数: N"), which the service writes only
// under what the credit bought. A key it refused (invalid, used up,
// expired, past its daily limit) spends nothing and states none: such an
// answer is kept as a free one (EntryForAnswer), and one that an older
// Kovra kept as paid is read as free.
//
// The file must be the user's own: a regular file with one link, owned by
// the user, as are its -wal and -shm files when they exist. One made by
// another user in a folder others may write, a hard link to another file,
// a device or a pipe is refused as a foreign database is, and left as it
// is.
//
// SQLite in WAL mode, the file readable by its owner alone. A History is
// one connection, for the thread that made it; the dialog and several
// kovra processes may write at once. A history that cannot be opened or
// written never stops a lookup: the calls fail, error() says why, and the
// caller tells the person once per run (ClaimFailureNotice).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kovra {

inline constexpr char kHistoryFile[] = "history.db";
// How long a writer waits for another before giving the entry up.
inline constexpr std::chrono::milliseconds kHistoryBusyTimeout{1500};

struct HistoryEntry {
    std::int64_t id = 0;
    std::int64_t answeredAt = 0;  // seconds since 1970 UTC
    std::string identifier;       // UTF-8, as sent
    bool paid = false;            // a credit was spent for it
    std::optional<std::int64_t> creditsLeft;
    std::string host;    // the endpoint's host
    std::string answer;  // UTF-8, as received
};

class History {
public:
    // Opens (and on first use creates) the history at path; a failure is
    // kept for error(), and every call then fails quietly.
    explicit History(std::string path = kHistoryFile);
    ~History();
    History(const History&) = delete;
    History& operator=(const History&) = delete;

    bool ok() const { return m_db != nullptr && m_error.empty(); }
    // Why the history cannot be used, in words; empty while it can.
    const std::string& error() const { return m_error; }

    // Records an answer now (answeredAt 0) or at the entry's time; false
    // when it could not be written.
    bool Record(HistoryEntry entry);
    // The same for several answers, in order, in one transaction (one write
    // of the file for all); false when any could not be written (those
    // before it are kept, as they would be one by one).
    bool Record(std::vector<HistoryEntry> entries);
    // The newest entry of a paid lookup of exactly this identifier.
    std::optional<HistoryEntry> LastPaid(std::string_view identifier);
    // The entries of exactly this identifier, newest first.
    std::vector<HistoryEntry> Entries(std::string_view identifier);
    // The same one at a time, read as they are given to each: nothing but
    // the entry at hand is held. each returns false to stop; false when the
    // history could not be read (error() says why).
    bool ForEachEntry(std::string_view identifier,
                      const std::function<bool(const HistoryEntry&)>& each);
    // Entries whose identifier holds part (all for an empty part), newest
    // first, at most limit of them.
    std::vector<HistoryEntry> Search(std::string_view part, std::size_t limit);
    // How many entries there are.
    std::int64_t Count();

private:
    bool Fail(const char* what);
    bool Open();

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::string m_error;
};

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
