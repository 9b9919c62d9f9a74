// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceStore.h"

#include "DeviceDatabase.h"
#include "KeySecret.h"
#include "PostgresStore.h"

namespace kovra::server {

bool IsPostgresUri(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::string PrintableDatabase(const std::string& database) {
    if (!IsPostgresUri(database)) return database;
    // The user's part ends where libpq ends it: at the first '@' before any
    // '/'; a password is what follows its ':'.
    std::string shown = database;
    const std::size_t authority = shown.find("://") + 3;
    const std::size_t end = shown.find_first_of("@/", authority);
    if (end != std::string::npos && shown[end] == '@') {
        const std::size_t colon = shown.find(':', authority);
        if (colon < end) shown.erase(colon, end - colon);
    }
    // A password may also be given as a parameter.
    const std::size_t query = shown.find('?');
    if (query == std::string::npos) return shown;
    std::string kept;
    std::size_t start = query + 1;
    while (start <= shown.size()) {
        std::size_t amp = shown.find('&', start);
        if (amp == std::string::npos) amp = shown.size();
        const std::string_view param(shown.data() + start, amp - start);
        if (!PostgresStore::IsSecretParameter(param) && !param.empty()) {
            kept += kept.empty() ? "" : "&";
            kept += param;
        }
        start = amp + 1;
    }
    shown.erase(query);
    return kept.empty() ? shown : shown + "?" + kept;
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
    return DeviceDatabase::Open(database,
                                secretFile.empty() ? KeySecret::PathFor(database) : secretFile,
                                error);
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
