// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceStore.h"

#include <cctype>

#include "KeySecret.h"
#include "PostgresStore.h"
#include "SqliteStore.h"

namespace kovra::server {

namespace {

bool StartsWithInAnyCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// libpq knows the scheme only in lower case.
std::string LowerCaseScheme(const std::string& uri) {
    std::string lowered = uri;
    const std::size_t end = lowered.find("://");
    for (std::size_t i = 0; i < end; ++i) {
        lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[i])));
    }
    return lowered;
}

}  // namespace

DatabaseForm FormOf(std::string_view database) {
    if (StartsWithInAnyCase(database, "postgresql://") ||
        StartsWithInAnyCase(database, "postgres://")) {
        return DatabaseForm::PostgresUri;
    }
    if (database.find("://") != std::string_view::npos) return DatabaseForm::NotADatabase;
    if (database.find('=') != std::string_view::npos) return DatabaseForm::PostgresKeywords;
    return DatabaseForm::SqliteFile;
}

bool IsPostgres(std::string_view database) {
    const DatabaseForm form = FormOf(database);
    return form == DatabaseForm::PostgresUri || form == DatabaseForm::PostgresKeywords;
}

std::string PrintableDatabase(const std::string& database) {
    switch (FormOf(database)) {
        case DatabaseForm::SqliteFile:
            return database;
        case DatabaseForm::PostgresUri:
            return PostgresStore::WithoutPasswords(LowerCaseScheme(database), nullptr);
        case DatabaseForm::PostgresKeywords:
        case DatabaseForm::NotADatabase:
            break;
    }
    return PostgresStore::WithoutPasswords(database, nullptr);
}

std::string SecretPathFor(const std::string& database, const std::string& secretFile) {
    if (!secretFile.empty() || IsPostgres(database)) return secretFile;
    return KeySecret::PathFor(database);
}

std::unique_ptr<DeviceStore> OpenStore(const std::string& database, const std::string& secretFile,
                                       std::string* error) {
    auto refuse = [error](std::string why) -> std::unique_ptr<DeviceStore> {
        if (error) *error = std::move(why);
        return nullptr;
    };
    const DatabaseForm form = FormOf(database);
    if (form == DatabaseForm::NotADatabase) {
        return refuse(
            "it is neither a PostgreSQL URI (postgresql:// or postgres://) nor a SQLite file "
            "name, which cannot hold \"://\"");
    }
    if (form == DatabaseForm::SqliteFile) {
        return SqliteStore::Open(database, SecretPathFor(database, secretFile), error);
    }
    const std::string connection =
        form == DatabaseForm::PostgresUri ? LowerCaseScheme(database) : database;
    if (std::string problem = PostgresStore::ParseProblem(connection); !problem.empty()) {
        if (form == DatabaseForm::PostgresKeywords) {
            problem =
                "it holds \"=\", so it is taken for a PostgreSQL key/value connection "
                "string, and " +
                problem + " (a SQLite file name cannot hold \"=\")";
        }
        return refuse(std::move(problem));
    }
    if (secretFile.empty()) {
        return refuse(
            "a PostgreSQL database needs --secret-file FILE: the key secret that every server of "
            "the service shares");
    }
    return PostgresStore::Open(connection, secretFile, error);
}

std::string KeyProblem(std::string_view key) {
    if (key.empty()) return "the key is empty";
    std::size_t units = 0;  // UTF-16 code units, as the client's field counts them
    for (std::size_t i = 0; i < key.size();) {
        const auto b = static_cast<unsigned char>(key[i]);
        const int len = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (len == 0 || i + len > key.size()) return "the key is not valid UTF-8";
        for (int k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(key[i + k]) & 0xC0) != 0x80) {
                return "the key is not valid UTF-8";
            }
        }
        if (b < 0x20 || b == 0x7F) return "the key holds a control character";
        units += len == 4 ? 2 : 1;
        i += len;
    }
    if (units > 14) return "the key is longer than 14 characters";
    if (key.front() == ' ' || key.back() == ' ') return "the key starts or ends with a blank";
    return {};
}

}  // namespace kovra::server
