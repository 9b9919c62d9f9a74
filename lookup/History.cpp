// SPDX-License-Identifier: GPL-3.0-or-later
#include "History.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "File.h"

namespace kovra {

namespace {

// "KvHs" in the file's header: a database of another program is never
// taken for the history.
constexpr int kApplicationId = 0x4B764873;
constexpr int kSchemaVersion = 1;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS answer ("
    " id INTEGER PRIMARY KEY,"
    " answered_at INTEGER NOT NULL,"
    " identifier TEXT NOT NULL,"
    " paid INTEGER NOT NULL,"
    " credits_left INTEGER,"
    " host TEXT NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS answer_by_identifier ON answer (identifier, paid, id);";

// Thousands of the engine's steps a search may take over the answers
// themselves before it turns to the identifier index.
constexpr int kQuickScanSteps = 30;

constexpr char kColumns[] =
    "SELECT id, answered_at, identifier, paid, credits_left, host, text "
    "FROM answer ";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db) sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void Text(int index, std::string_view text) {
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void Int(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    int Step() { return sqlite3_step(m_stmt); }
    // Ready to run again, every parameter null.
    void Reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    std::string Column(int index) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        return text ? std::string(text,
                                  static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)))
                    : std::string();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

HistoryEntry EntryAt(const Statement& s) {
    HistoryEntry entry;
    entry.id = sqlite3_column_int64(s.get(), 0);
    entry.answeredAt = sqlite3_column_int64(s.get(), 1);
    entry.identifier = s.Column(2);
    if (sqlite3_column_type(s.get(), 4) != SQLITE_NULL)
        entry.creditsLeft = sqlite3_column_int64(s.get(), 4);
    // Older Kovras kept every lookup with a key as paid, refusals of the
    // key too; only an answer stating the credits left was paid for.
    entry.paid = sqlite3_column_int(s.get(), 3) != 0 && entry.creditsLeft.has_value();
    entry.host = s.Column(5);
    entry.answer = s.Column(6);
    return entry;
}

std::vector<HistoryEntry> AllRows(Statement& s) {
    std::vector<HistoryEntry> entries;
    while (s.Step() == SQLITE_ROW) entries.push_back(EntryAt(s));
    return entries;
}

int Pragma(sqlite3* db, const char* sql) {
    Statement s(db, sql);
    return s && s.Step() == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
}

// Turning the file to write-ahead logging needs it alone for a moment. While
// another Kovra is opening the same history (two batches started together),
// SQLite can answer "busy" at once, without waiting through its busy
// handler; the switch is asked again, within the same patience as any other
// wait on the history.
bool UseWriteAheadLog(sqlite3* db) {
    const auto until = std::chrono::steady_clock::now() + kHistoryBusyTimeout;
    for (;;) {
        int status = SQLITE_ERROR;
        {
            Statement s(db, "PRAGMA journal_mode=WAL");
            if (s) status = s.Step();
        }
        if (status == SQLITE_ROW) return true;
        if ((status & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

History::History(std::string path) : m_path(std::move(path)) { Open(); }

History::~History() { sqlite3_close_v2(m_db); }

bool History::Fail(const char* what) {
    if (m_error.empty()) {
        m_error = what;
        if (m_db) {
            m_error += ": ";
            m_error += sqlite3_errmsg(m_db);
        }
    }
    return false;
}

namespace {

// Why a file of the history is not to be used, or empty. In a folder that
// others may write, a file they made (or a hard link to another of the
// user's files, or a device) would take the answers, or be changed by the
// mode set below; it is left as it is. Judged on the file itself, never
// through a symbolic link (a link is not a regular file).
std::string Foreign(const std::string& name, const os::FileFacts& facts) {
    if (!facts.regular) return name + " is not a regular file";
    if (!facts.ours) return name + " belongs to another user";
    if (facts.links != 1) return name + " has other names (hard links)";
    return {};
}

// The history's name is UTF-8, as SQLite takes it on every system.
std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

bool History::Open() {
    // The history's own file, made for its owner alone if it is new: its
    // journal files then take the same mode. Held by name (never opened for
    // reading or writing, which would drop this process's locks on it when
    // closed) until SQLite has opened it, so that it cannot be swapped for
    // another unseen.
    const std::filesystem::path path = PathOf(m_path);
    std::optional<os::HeldFile> handle;
    handle.emplace(path);
    std::error_code error = handle->error();
    if (error == std::errc::no_such_file_or_directory) {
        error = os::CreateOwnerOnlyFile(path);
        // Made meanwhile by another process: judged as any existing file.
        if (!error || error == std::errc::file_exists) {
            handle.emplace(path);
            error = handle->error();
        }
    }
    os::FileFacts facts;
    if (!error) error = handle->Facts(facts);
    if (error) {
        m_error = "cannot open " + m_path + ": " + error.message();
        return false;
    }
    if (m_error = Foreign(m_path, facts); !m_error.empty()) return false;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string name = m_path + suffix;
        os::FileFacts journal;
        if (!os::HeldFile(PathOf(name)).Facts(journal)) {
            if (m_error = Foreign(name, journal); !m_error.empty()) return false;
        }
    }
    // Readable by its owner alone, once per file and process, before any
    // connection to it: closing a descriptor opened for this would drop the
    // locks of this process's other connections.
    if (facts.othersMayUse) {
        static std::mutex s_mutex;
        static std::set<std::string> s_prepared;
        std::error_code ignored;
        const std::string key = std::filesystem::absolute(path, ignored).string();
        std::lock_guard lock(s_mutex);
        if (!s_prepared.contains(key)) {
            os::NarrowToOwner(path, facts);
            s_prepared.insert(key);
        }
    }

    if (sqlite3_open_v2(m_path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
        return Fail(("cannot open " + m_path).c_str());
    // What SQLite opened is still what the name held when it was judged.
    // (SQLite's own check where its system layer has one: Windows' answers
    // SQLITE_NOTFOUND, and there the comparison by name alone says it.)
    int moved = 0;
    os::FileFacts named;
    const int asked = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    if ((asked != SQLITE_OK && asked != SQLITE_NOTFOUND) || moved ||
        os::FactsOf(path, named) || !named.SameFile(facts)) {
        m_error = m_path + " was replaced while it was opened";
        return false;
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(kHistoryBusyTimeout.count()));
    const int id = Pragma(m_db, "PRAGMA application_id");
    if (id < 0) return Fail(("cannot read " + m_path).c_str());
    if (id != kApplicationId) {
        // Decided under the write lock: another process may be making the
        // history this moment. An empty file becomes the history; a file
        // with anything else in it is not ours and stays as it is.
        if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            return Fail(("cannot set up " + m_path).c_str());
        const int now = Pragma(m_db, "PRAGMA application_id");
        const int objects = Pragma(m_db, "SELECT count(*) FROM sqlite_schema");
        if (now != kApplicationId && objects != 0) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            m_error = m_path + " is not Kovra's history";
            return false;
        }
        const std::string init =
            now == kApplicationId
                ? std::string("COMMIT;")
                : std::string(kSchema) + "PRAGMA application_id=" + std::to_string(kApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";COMMIT;";
        if (sqlite3_exec(m_db, init.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return Fail(("cannot set up " + m_path).c_str());
        }
    } else if (Pragma(m_db, "PRAGMA user_version") > kSchemaVersion) {
        m_error = m_path + " was written by a newer Kovra";
        return false;
    }
    if (!UseWriteAheadLog(m_db)) return Fail(("cannot use " + m_path).c_str());
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return true;
}

namespace {

constexpr char kInsert[] =
    "INSERT INTO answer (answered_at, identifier, paid, credits_left, host, text) "
    "VALUES (?, ?, ?, ?, ?, ?)";

bool Insert(Statement& s, const HistoryEntry& entry, std::int64_t now) {
    s.Int(1, entry.answeredAt == 0 ? now : entry.answeredAt);
    s.Text(2, entry.identifier);
    s.Int(3, entry.paid ? 1 : 0);
    if (entry.creditsLeft) s.Int(4, *entry.creditsLeft);
    s.Text(5, entry.host);
    s.Text(6, entry.answer);
    return s.Step() == SQLITE_DONE;
}

}  // namespace

bool History::Record(HistoryEntry entry) {
    if (!ok()) return false;
    Statement s(m_db, kInsert);
    if (!s || !Insert(s, entry, static_cast<std::int64_t>(std::time(nullptr))))
        return Fail("cannot write the history");
    return true;
}

bool History::Record(std::vector<HistoryEntry> entries) {
    if (!ok()) return false;
    if (entries.size() <= 1) return entries.empty() || Record(std::move(entries.front()));
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Fail("cannot write the history");
    Statement s(m_db, kInsert);
    bool written = static_cast<bool>(s);
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (const HistoryEntry& entry : entries) {
        if (!written) break;
        written = Insert(s, entry, now);
        s.Reset();
    }
    if (!written) Fail("cannot write the history");
    // A failed statement may have ended the transaction itself.
    if (!sqlite3_get_autocommit(m_db) &&
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail("cannot write the history");
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return written;
}

std::optional<HistoryEntry> History::LastPaid(std::string_view identifier) {
    if (!ok()) return std::nullopt;
    Statement s(m_db, (std::string(kColumns) +
                       "WHERE identifier = ? AND paid = 1 AND credits_left IS NOT NULL "
                       "ORDER BY id DESC LIMIT 1")
                          .c_str());
    if (!s) return Fail("cannot read the history"), std::nullopt;
    s.Text(1, identifier);
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return EntryAt(s);
}

std::vector<HistoryEntry> History::Entries(std::string_view identifier) {
    if (!ok()) return {};
    Statement s(m_db, (std::string(kColumns) + "WHERE identifier = ? ORDER BY id DESC").c_str());
    if (!s) return Fail("cannot read the history"), std::vector<HistoryEntry>();
    s.Text(1, identifier);
    return AllRows(s);
}

bool History::ForEachEntry(std::string_view identifier,
                           const std::function<bool(const HistoryEntry&)>& each) {
    if (!ok()) return false;
    Statement s(m_db, (std::string(kColumns) + "WHERE identifier = ? ORDER BY id DESC").c_str());
    if (!s) return Fail("cannot read the history");
    s.Text(1, identifier);
    int step = SQLITE_ROW;
    while ((step = s.Step()) == SQLITE_ROW) {
        if (!each(EntryAt(s))) return true;
    }
    return step == SQLITE_DONE || Fail("cannot read the history");
}

std::vector<HistoryEntry> History::Search(std::string_view part, std::size_t limit) {
    if (!ok()) return {};
    if (part.empty()) {
        Statement s(m_db, (std::string(kColumns) + "ORDER BY id DESC LIMIT ?").c_str());
        if (!s) return Fail("cannot read the history"), std::vector<HistoryEntry>();
        s.Int(1, static_cast<std::int64_t>(limit));
        return AllRows(s);
    }
    // instr() rather than LIKE: '%' and '_' typed match themselves. A part
    // that many match is found soonest among the newest answers; the scan
    // is given a small budget, and past it the part is looked for in the
    // identifier index (a fraction of the answers' size), whose newest
    // entries are then read by id.
    {
        Statement s(m_db, (std::string(kColumns) +
                           "WHERE instr(identifier, ?) > 0 ORDER BY id DESC LIMIT ?")
                              .c_str());
        if (!s) return Fail("cannot read the history"), std::vector<HistoryEntry>();
        s.Text(1, part);
        s.Int(2, static_cast<std::int64_t>(limit));
        int budget = kQuickScanSteps;
        sqlite3_progress_handler(
            m_db, 1000, [](void* left) { return --*static_cast<int*>(left) < 0 ? 1 : 0; }, &budget);
        std::vector<HistoryEntry> entries;
        int step = SQLITE_ROW;
        while ((step = s.Step()) == SQLITE_ROW) entries.push_back(EntryAt(s));
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        if (step == SQLITE_DONE) return entries;
    }
    std::vector<std::int64_t> ids;
    {
        Statement s(m_db,
                    "SELECT id FROM answer INDEXED BY answer_by_identifier "
                    "WHERE instr(identifier, ?) > 0");
        if (!s) return Fail("cannot read the history"), std::vector<HistoryEntry>();
        s.Text(1, part);
        while (s.Step() == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
    }
    const std::size_t n = std::min(limit, ids.size());
    std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(n), ids.end(),
                      std::greater<>());
    std::vector<HistoryEntry> entries;
    entries.reserve(n);
    Statement s(m_db, (std::string(kColumns) + "WHERE id = ?").c_str());
    if (!s) return Fail("cannot read the history"), std::vector<HistoryEntry>();
    for (std::size_t i = 0; i < n; ++i) {
        s.Int(1, ids[i]);
        if (s.Step() == SQLITE_ROW) entries.push_back(EntryAt(s));
        sqlite3_reset(s.get());
    }
    return entries;
}

std::int64_t History::Count() {
    if (!ok()) return 0;
    Statement s(m_db, "SELECT count(*) FROM answer");
    return s && s.Step() == SQLITE_ROW ? sqlite3_column_int64(s.get(), 0) : 0;
}

}  // namespace kovra
