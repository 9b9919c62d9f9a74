// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup history: every answer received (the dialog's lookups and
// batches, the command line) kept in history.db in the current directory,
// beside config.ini, so that an identifier answered by a paid lookup is not
// paid for twice and last week's answers can be read again. What an entry
// holds: HistoryEntry.h; the texts made of entries: HistoryText.h.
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
// caller tells the person once per run (ClaimFailureNotice, HistoryText.h).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HistoryEntry.h"

struct sqlite3;

namespace kovra {

inline constexpr char kHistoryFile[] = "history.db";
// How long a writer waits for another before giving the entry up.
inline constexpr std::chrono::milliseconds kHistoryBusyTimeout{1500};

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

}  // namespace kovra
