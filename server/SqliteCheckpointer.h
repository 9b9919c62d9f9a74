// SPDX-License-Identifier: GPL-3.0-or-later
// The thread that checkpoints a SQLite file's write-ahead log for every
// store of this process on that file, and the lock its writers share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "SqliteStore.h"

namespace kovra::server::sqlite {

// What a log that was emptied is cut back to.
inline constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";

// Writers of one process queue here rather than in SQLite's busy handler;
// the statements alone still guard against other processes.
std::mutex& Writers();

}  // namespace kovra::server::sqlite

namespace kovra::server {

// Checkpoints one file's write-ahead log from a connection of its own, on a
// timer: a passive checkpoint never takes the writers' lock, so no spend
// waits for it. The serving connections have SQLite's own checkpoint, which
// runs inside a committing writer, turned off.
class SqliteStore::Checkpointer {
public:
    // The one of this process for the file, started when there is none.
    static std::shared_ptr<Checkpointer> For(const std::string& path);

    Checkpointer(sqlite3* db, std::string path, FileIdentity identity);

    // Whether the path names another file than the one opened, or none: the
    // file was replaced or removed under the servers.
    bool Replaced() const { return m_replaced.load(std::memory_order_relaxed); }

    ~Checkpointer();

    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    void Run();

    sqlite3* m_db;
    const std::string m_path;
    const FileIdentity m_identity;
    std::atomic<bool> m_replaced{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace kovra::server
