// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceStore.h"

#include "KeySecret.h"
#include "PostgresStore.h"
#include "SqliteStore.h"

namespace kovra::server {

bool IsPostgresUri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::string PrintableDatabase(const std::string& database) {
    return IsPostgresUri(database) ? PostgresStore::WithoutPasswords(database, nullptr) : database;
}

std::unique_ptr<DeviceStore> OpenStore(const std::string& database, const std::string& secretFile,
                                       std::string* error) {
    if (IsPostgresUri(database)) {
        if (secretFile.empty()) {
            if (error) {
                *error =
                    "a PostgreSQL database needs --secret-file FILE: the key secret that every "
                    "server of the service shares";
            }
            return nullptr;
        }
        return PostgresStore::Open(database, secretFile, error);
    }
    return SqliteStore::Open(database,
                             secretFile.empty() ? KeySecret::PathFor(database) : secretFile, error);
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
