// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL store's connection: made, its statements prepared, lost
// and made again, and every statement sent and its answer awaited within a
// bound, with passwords kept out of every message.
#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "PostgresStatements.h"
#include "PostgresStore.h"
#include "PostgresText.h"

namespace kovra::server {

using namespace postgres;

namespace {

// A database that cannot be reached is tried again at most this often, by
// the call that needs it, so one that comes back is used again within this
// time.
constexpr auto kReconnectInterval = std::chrono::milliseconds(200);

void IgnoreNotice(void*, const char*) {}

// libpq takes parameters as C strings.
struct Parameters {
    explicit Parameters(std::initializer_list<std::string_view> params)
        : copies(params.begin(), params.end()) {
        for (const auto& copy : copies) values.push_back(copy.c_str());
    }
    int Count() const { return static_cast<int>(values.size()); }
    std::vector<std::string> copies;
    std::vector<const char*> values;
};

}  // namespace

void PostgresStore::ResultFree::operator()(pg_result* result) const { PQclear(result); }

std::string PostgresStore::Scrub(std::string message) const {
    for (const std::string& password : m_passwords) {
        if (password.empty()) continue;
        for (std::size_t at = message.find(password); at != std::string::npos;
             at = message.find(password, at + 3)) {
            message.replace(at, password.size(), "***");
        }
    }
    return message;
}

void PostgresStore::Fail(std::string why) { m_failure = Scrub(OneLine(std::move(why))); }

bool PostgresStore::Connect(std::string* error) {
    // Defaults that the URI may override: it is expanded in place of dbname.
    static constexpr const char* kKeywords[] = {"connect_timeout",
                                                "application_name",
                                                "keepalives_idle",
                                                "keepalives_interval",
                                                "keepalives_count",
                                                "dbname",
                                                nullptr};
    const char* values[] = {"5", "kovra-server", "10", "5", "3", m_uri.c_str(), nullptr};
    m_conn = PQconnectdbParams(kKeywords, values, 1);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        Fail("cannot connect to PostgreSQL: " +
             std::string(m_conn ? PQerrorMessage(m_conn) : "out of memory"));
        if (error) *error = m_failure;
        Drop();
        return false;
    }
    // Notices (a shutdown's farewell among them) are not for the log.
    PQsetNoticeProcessor(m_conn, IgnoreNotice, nullptr);
    return true;
}

bool PostgresStore::Prepare(std::string* error) {
    for (const PreparedStatement& statement : kStatements) {
        if (!PQsendPrepare(m_conn, statement.name, statement.sql, 0, nullptr)) {
            Fail(PQerrorMessage(m_conn));
        } else if (Await()) {
            continue;
        }
        if (error) *error = "cannot prepare the statements: " + m_failure;
        Drop();
        return false;
    }
    return true;
}

void PostgresStore::Drop() {
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

// Whether the server ended the connection while it was idle: a restart or a
// failover ends every connection, and the next statement should go to a new
// one rather than fail.
bool PostgresStore::PeerGone() {
    for (int i = 0; i < 4; ++i) {
        pollfd ready{PQsocket(m_conn), POLLIN, 0};
        const int n = ::poll(&ready, 1, 0);
        if (n == 0) return false;
        if (n < 0) return errno != EINTR;
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK) return true;
        while (PGnotify* notice = PQnotifies(m_conn)) PQfreemem(notice);
    }
    return false;
}

bool PostgresStore::Usable() {
    if (m_conn && PQstatus(m_conn) == CONNECTION_OK && !PeerGone()) return true;
    if (m_conn)
        Fail("the connection to PostgreSQL was lost: " + std::string(PQerrorMessage(m_conn)));
    Drop();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextConnect) return false;
    if (Connect(nullptr) && Prepare(nullptr)) return true;
    // Only a failed attempt waits: a connection found gone after it served
    // (a restart between two lookups) is replaced at once, however soon.
    m_nextConnect = now + kReconnectInterval;
    return false;
}

PostgresStore::Result PostgresStore::Await(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Result kept;
    for (;;) {
        while (PQisBusy(m_conn)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // Whether the statement ran is unknown: it is not sent again.
                Fail("PostgreSQL did not answer within " + std::to_string(patience.count()) +
                     " ms");
                Drop();
                return nullptr;
            }
            pollfd ready{PQsocket(m_conn), POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                Fail(std::string("cannot wait for PostgreSQL: ") + std::strerror(errno));
                Drop();
                return nullptr;
            }
            if (!PQconsumeInput(m_conn)) {
                Fail(PQerrorMessage(m_conn));
                Drop();
                return nullptr;
            }
        }
        PGresult* result = PQgetResult(m_conn);
        if (!result) break;
        const auto status = PQresultStatus(result);
        // The first failure is the one to tell.
        const bool failedBefore = kept && PQresultStatus(kept.get()) != PGRES_COMMAND_OK &&
                                  PQresultStatus(kept.get()) != PGRES_TUPLES_OK;
        if (!failedBefore && (!kept || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK))) {
            kept.reset(result);
        } else {
            PQclear(result);
        }
    }
    if (!kept) {
        Fail(PQerrorMessage(m_conn));
    } else if (const auto status = PQresultStatus(kept.get());
               status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail(PQresultErrorMessage(kept.get()));
        kept.reset();
    }
    if (!kept && PQstatus(m_conn) != CONNECTION_OK) Drop();
    return kept;
}

PostgresStore::Result PostgresStore::Query(const char* sql,
                                           std::initializer_list<std::string_view> params) {
    if (!m_conn) {
        Fail("not connected to PostgreSQL");
        return nullptr;
    }
    const Parameters values(params);
    // Without parameters the text may hold several statements (the schema).
    const int sent = values.Count() == 0
                         ? PQsendQuery(m_conn, sql)
                         : PQsendQueryParams(m_conn, sql, values.Count(), nullptr,
                                             values.values.data(), nullptr, nullptr, 0);
    if (!sent) {
        Fail(PQerrorMessage(m_conn));
        return nullptr;
    }
    return Await();
}

PostgresStore::Result PostgresStore::Run(Statement statement,
                                         std::initializer_list<std::string_view> params,
                                         std::chrono::milliseconds patience) {
    m_failure.clear();
    if (!Usable()) {
        if (m_failure.empty()) Fail("PostgreSQL cannot be reached");
        return nullptr;
    }
    const Parameters values(params);
    if (!PQsendQueryPrepared(m_conn, kStatements[statement].name, values.Count(),
                             values.values.data(), nullptr, nullptr, 0)) {
        Fail(PQerrorMessage(m_conn));
        Drop();
        return nullptr;
    }
    return Await(patience);
}

std::string PostgresStore::LastError() const { return m_failure; }

PostgresStore::Result PostgresStore::QueryNullable(
    const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    m_failure.clear();
    if (!Usable()) {
        if (m_failure.empty()) Fail("PostgreSQL cannot be reached");
        return nullptr;
    }
    std::vector<const char*> values;
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    if (!PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0)) {
        Fail(PQerrorMessage(m_conn));
        Drop();
        return nullptr;
    }
    return Await();
}

}  // namespace kovra::server
