// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "ServerTestSupport.h"

namespace kovra::test {

bool IsPaidAnswer(const std::optional<std::string>& result) {
    return result && result->find("剩余查询次数: ") != std::string::npos;
}

PaidLoad::PaidLoad(std::string key, int threads) : m_key(std::move(key)) {
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, i] { Run(static_cast<std::size_t>(i)); });
    }
}

PaidLoad::~PaidLoad() { Stop(); }

void PaidLoad::AddEndpoint(const std::string& endpoint) {
    auto target = std::make_shared<Target>();
    target->endpoint = endpoint;
    std::lock_guard lock(m_mutex);
    m_targets.push_back(std::move(target));
}

void PaidLoad::RemoveEndpoint(const std::string& endpoint) {
    std::shared_ptr<Target> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
            if ((*it)->endpoint == endpoint) {
                removed = *it;
                m_targets.erase(it);
                break;
            }
        }
    }
    for (int i = 0; removed && removed->busy > 0 && i < 2000; ++i) ::usleep(5000);
}

void PaidLoad::Stop() {
    m_stop = true;
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
}

std::string PaidLoad::LastFailure() const {
    std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

void PaidLoad::Run(std::size_t index) {
    std::size_t turn = index;
    while (!m_stop) {
        std::shared_ptr<Target> target;
        {
            std::lock_guard lock(m_mutex);
            if (!m_targets.empty()) {
                target = m_targets[turn++ % m_targets.size()];
                ++target->busy;
            }
        }
        if (!target) {
            ::usleep(2000);
            continue;
        }
        const CallResult r = CallService(target->endpoint, "353325060000001", m_key,
                                         std::string("1.0"), std::nullopt, 5);
        --target->busy;
        if (IsPaidAnswer(r.result)) {
            ++m_paid;
        } else {
            ++m_failed;
            std::lock_guard lock(m_mutex);
            m_lastFailure = "rc " + std::to_string(r.rc) + " " + r.fault + r.result.value_or("");
        }
    }
}

std::string IntegrityCheck(const std::string& db) {
    sqlite3* connection = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(connection, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        } else {
            result = sqlite3_errmsg(connection);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(connection);
    return result;
}

std::string Hex(const unsigned char* bytes, unsigned size) {
    std::string text;
    char two[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

std::string PlainDigest(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

std::string MakeOldFormatDatabase(const std::string& path,
                                  const std::vector<std::pair<std::string, std::int64_t>>& keys) {
    std::string sql = R"sql(
        PRAGMA journal_mode=WAL;
        CREATE TABLE tac (tac TEXT PRIMARY KEY CHECK (length(tac) = 8), model TEXT NOT NULL);
        CREATE TABLE serial_model (code TEXT PRIMARY KEY CHECK (length(code) IN (3, 4)),
                                   model TEXT NOT NULL);
        CREATE TABLE device (id TEXT PRIMARY KEY, model TEXT NOT NULL,
                             purchase_date TEXT NOT NULL, purchase_country TEXT NOT NULL,
                             warranty TEXT NOT NULL,
                             activation_lock INTEGER NOT NULL CHECK (activation_lock IN (0, 1)));
        CREATE TABLE query_key (key_sha256 TEXT PRIMARY KEY,
                                credits INTEGER NOT NULL CHECK (credits >= 0));
        INSERT INTO tac VALUES ('01332700', 'iPhone 5 (A1428)');
    )sql";
    for (const auto& [key, credits] : keys) {
        sql += "INSERT INTO query_key VALUES ('" + PlainDigest(key) + "', " +
               std::to_string(credits) + ");";
    }
    sql += "PRAGMA user_version = 1;";
    sqlite3* db = nullptr;
    std::string error;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return error;
}

int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace kovra::test
