// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteCheckpointer.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "SqliteFileIdentity.h"

namespace kovra::server::sqlite {

// Writers of one process queue here rather than in SQLite's busy handler;
// the statements alone still guard against other processes.
std::mutex& Writers() {
    static auto* writers = new std::mutex;
    return *writers;
}

}  // namespace kovra::server::sqlite

namespace kovra::server {

namespace {

// The write-ahead log is checkpointed this often, without holding up writers.
constexpr auto kCheckpointInterval = std::chrono::milliseconds(100);
// Under steady load a passive checkpoint never finds the log fully copied
// with no writer about, which the log needs to start over from its
// beginning. Past this many frames of one page (32 MiB) the checkpointer
// holds off this process's writers for one short checkpoint that lets it
// start over: two syncs, about once per 8,000 paid lookups.
constexpr int kLogFramesBeforeRestart = 8192;
// How long that checkpoint waits for readers of other processes; when they
// keep it from finishing, it is tried again later, less and less often.
constexpr int kRestartWaitMs = 100;
constexpr auto kRestartBackoffFirst = std::chrono::seconds(2);
constexpr auto kRestartBackoffLast = std::chrono::seconds(30);
// How often the log of a file replaced under the server is tried to be
// emptied while readers of other processes keep it from being.
constexpr int kEmptyingTries = 50;

}  // namespace

using namespace sqlite;

std::shared_ptr<SqliteStore::Checkpointer> SqliteStore::Checkpointer::For(const std::string& path) {
    static auto* registryMutex = new std::mutex;
    static auto* registry = new std::map<std::string, std::weak_ptr<Checkpointer>>;
    std::lock_guard lock(*registryMutex);
    auto& slot = (*registry)[path];
    // One whose file was replaced stays with its old file and its stores.
    if (auto running = slot.lock(); running && !running->Replaced()) return running;
    sqlite3* db = nullptr;
    std::optional<FileIdentity> identity;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        !(identity = OpenFileIdentity(db, path))) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, kRestartWaitMs);
    sqlite3_wal_autocheckpoint(db, 0);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
    auto checkpointer = std::make_shared<Checkpointer>(db, path, *identity);
    slot = checkpointer;
    return checkpointer;
}

SqliteStore::Checkpointer::Checkpointer(sqlite3* db, std::string path, FileIdentity identity)
    : m_db(db), m_path(std::move(path)), m_identity(identity), m_thread([this] { Run(); }) {}

SqliteStore::Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    sqlite3_close(m_db);
}

void SqliteStore::Checkpointer::Run() {
    auto backoff = std::chrono::steady_clock::duration::zero();
    auto nextRestart = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    int emptyingTries = 0;
    while (!m_wake.wait_for(lock, kCheckpointInterval, [this] { return m_stop; })) {
        if (m_replaced && emptyingTries >= kEmptyingTries) continue;
        lock.unlock();
        if (m_replaced || !StillThere(m_path, m_identity)) {
            // The log beside the path holds pages of the file opened,
            // which the file now there, or one made there, would take
            // for its own when next opened (SQLite keeps the log of a
            // moved file at its close): copied into the file opened,
            // and the log emptied. The stores spend no more from now on.
            std::lock_guard writers(Writers());
            m_replaced = true;
            ++emptyingTries;
            if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                          nullptr) == SQLITE_OK) {
                emptyingTries = kEmptyingTries;
            }
            lock.lock();
            continue;
        }
        int logFrames = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                 &logFrames, nullptr);
        const auto now = std::chrono::steady_clock::now();
        if (rc == SQLITE_OK && logFrames > kLogFramesBeforeRestart && now >= nextRestart) {
            int restarted = SQLITE_OK;
            {
                std::lock_guard writers(Writers());
                restarted = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_RESTART,
                                                      nullptr, nullptr);
            }
            // A reader of another process holds an old snapshot, or a
            // writer of another process held on: wait for them less and
            // less often, rather than hold off writers each time.
            if (restarted != SQLITE_OK) {
                backoff = backoff == backoff.zero()
                              ? kRestartBackoffFirst
                              : std::min<decltype(backoff)>(backoff * 2, kRestartBackoffLast);
                nextRestart = now + backoff;
            } else {
                backoff = backoff.zero();
            }
        }
        lock.lock();
    }
}

}  // namespace kovra::server
