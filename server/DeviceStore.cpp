// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceStore.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>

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
    // Only the characters before "://" are lowered, so host, user, password and path keep their
    // case. Callers pass only PostgresUri values, which hold "://".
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

// A SQLite name holds no connection string, so it is shown as given. A URI has its scheme lowered
// first so that WithoutPasswords gets a form libpq reads. Key/value strings and refused values go
// to WithoutPasswords as they stand.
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

// An explicit secretFile always wins. For PostgreSQL without one the result is empty, which
// OpenStore refuses unless the secret is optional. Only a SQLite file falls back to
// KeySecret::PathFor.
std::string SecretPathFor(const std::string& database, const std::string& secretFile) {
    if (!secretFile.empty() || IsPostgres(database)) return secretFile;
    return KeySecret::PathFor(database);
}

std::unique_ptr<DeviceStore> OpenStore(const std::string& database, const std::string& secretFile,
                                       std::string* error, DemoKey demoKey, SecretUse secretUse) {
    // The reason is written only when the caller gave somewhere to put it; the store is null
    // either way.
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
    // The demo key is stored with the secret.
    const bool optional = secretUse == SecretUse::IfPresent && demoKey == DemoKey::Without;
    if (form == DatabaseForm::SqliteFile) {
        std::string secretPath = SecretPathFor(database, secretFile);
        // A file of its own beside the database is used when it is there,
        // and made with a new database as always; a lost one stops nothing
        // that needs no key.
        struct stat file {};
        // The secret is left out only when all four hold: the secret is optional, no --secret-file
        // was given, the file beside the database is missing (ENOENT, not any other stat failure)
        // and the database itself exists. The && order makes errno still come from the first stat.
        // Example: listing an existing kovra.db that has no secret beside it opens it without one,
        // while a new database keeps its path.
        if (optional && secretFile.empty() && ::stat(secretPath.c_str(), &file) != 0 &&
            errno == ENOENT && ::stat(database.c_str(), &file) == 0) {
            secretPath.clear();
        }
        return SqliteStore::Open(database, secretPath, error, demoKey);
    }
    // Key/value strings go on unchanged; only a URI's scheme is lowered.
    const std::string connection =
        form == DatabaseForm::PostgresUri ? LowerCaseScheme(database) : database;
    // The string is checked before any connection is tried. A key/value string gets a longer
    // message, because the user may have meant a SQLite file whose name happens to hold "=".
    if (std::string problem = PostgresStore::ParseProblem(connection); !problem.empty()) {
        if (form == DatabaseForm::PostgresKeywords) {
            problem =
                "it holds \"=\", so it is taken for a PostgreSQL key/value connection "
                "string, and " +
                problem + " (a SQLite file name cannot hold \"=\")";
        }
        return refuse(std::move(problem));
    }
    // An optional secret with no file reaches PostgresStore::Open with an empty secretFile.
    if (secretFile.empty() && !optional) {
        return refuse(
            "a PostgreSQL database needs --secret-file FILE: the key secret that every server of "
            "the service shares");
    }
    return PostgresStore::Open(connection, secretFile, error, demoKey);
}

// Each read that fails returns before SpendCredit, so a failed read spends nothing. A row that is
// simply absent (nullopt with failed still false) does not stop the lookup, so a key is still
// charged for an unknown device. Without a table, model stays empty.
PaidLookupResult DeviceStore::PaidLookup(std::optional<ModelTable> table,
                                         std::string_view modelCode, std::string_view id,
                                         std::string_view key) {
    PaidLookupResult result;
    if (table) {
        result.model = *table == ModelTable::Tac ? TacModel(modelCode, &result.failed)
                                                 : SerialModel(modelCode, &result.failed);
        if (result.failed) return result;
    }
    result.record = Device(id, &result.failed);
    if (result.failed) return result;
    result.spent = SpendCredit(key);
    return result;
}

// Stores without an inventory inherit these; nothing means failure to the caller.
std::optional<bool> DeviceStore::SetKeyTerms(std::int64_t, const KeyTerms&) { return std::nullopt; }
std::optional<std::vector<KeyInfo>> DeviceStore::ListKeys() { return std::nullopt; }
std::optional<std::vector<LedgerEntry>> DeviceStore::KeyHistory(std::int64_t) {
    return std::nullopt;
}
std::optional<ImportCounts> DeviceStore::ImportModels(ModelTable, const std::vector<ModelRow>&) {
    return std::nullopt;
}
std::optional<std::vector<ModelRow>> DeviceStore::ExportModels(ModelTable) { return std::nullopt; }
// The base store cannot be checked, so it always reports unhealthy with both reasons filled.
bool DeviceStore::Healthy(std::string* why, std::string* fault) {
    if (why) *why = "this store cannot be checked";
    if (fault) *fault = "the database cannot be checked";
    return false;
}

// Counts by the lead bytes; a stray or missing continuation byte fails.
long Utf8Length(std::string_view text, bool* control) {
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A continuation byte (10xxxxxx) or 0xF8 and above gives 0 and fails.
        // Example: "é" (C3 A9) counts as one character.
        const int len = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (len == 0 || i + len > text.size()) return -1;
        for (int k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return -1;
        }
        // Only lead bytes are tested, and a multi-byte lead is at least 0xC0, so only ASCII
        // controls and DEL set the flag.
        if (control && (b < 0x20 || b == 0x7F)) *control = true;
        ++count;
        i += len;
    }
    return count;
}

// Validity is tested first, then control characters, then length. Length counts characters, not
// bytes, so 64 CJK characters (192 bytes) pass.
std::string LabelProblem(std::string_view label) {
    bool control = false;
    const long length = Utf8Length(label, &control);
    if (length < 0) return "the label is not valid UTF-8";
    if (control) return "the label holds a control character";
    if (length > 64) return "the label is longer than 64 characters";
    return {};
}

bool IsDate(std::string_view text) {
    // The shape is checked first, so number() below reads only digits.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    auto number = [&](std::size_t at, std::size_t n) {
        int value = 0;
        for (std::size_t i = at; i < at + n; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Example: 2024-02-29 is leap, so 29 ≤ 28+1 passes. For 2100-02-29, 2100 is divisible by 100
    // but not by 400, so it fails.
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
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
        // A 4-byte sequence is a surrogate pair in UTF-16 and so counts two. Example: 13 ASCII
        // characters plus one emoji make 15 units and are refused.
        units += len == 4 ? 2 : 1;
        i += len;
    }
    if (units > 14) return "the key is longer than 14 characters";
    // This is safe on front() and back() because the empty key returned first. Only the ASCII
    // blank is tested here.
    if (key.front() == ' ' || key.back() == ' ') return "the key starts or ends with a blank";
    return {};
}

}  // namespace kovra::server
