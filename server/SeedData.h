// SPDX-License-Identifier: GPL-3.0-or-later
// What a new database starts with: model tables, a few sample devices and,
// when asked, the demo key. Written here from public facts; nothing is downloaded.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kovra::server {

struct SeedModel {
    std::string_view code;
    std::string_view model;
};

struct SeedDevice {
    std::string_view id;  // normalised IMEI or serial number
    std::string_view model;
    std::string_view purchaseDate;  // YYYY-MM-DD
    std::string_view purchaseCountry;
    std::string_view warranty;
    bool activationLock;
};

// The tables, in SQL that SQLite and PostgreSQL both take.
inline constexpr const char* kSchemaTables = R"sql(
CREATE TABLE tac (
    tac   TEXT PRIMARY KEY CHECK (length(tac) = 8),
    model TEXT NOT NULL
);
CREATE TABLE serial_model (
    code  TEXT PRIMARY KEY CHECK (length(code) IN (3, 4)),
    model TEXT NOT NULL
);
CREATE TABLE device (
    id               TEXT PRIMARY KEY,
    model            TEXT NOT NULL,
    purchase_date    TEXT NOT NULL,
    purchase_country TEXT NOT NULL,
    warranty         TEXT NOT NULL,
    activation_lock  INTEGER NOT NULL CHECK (activation_lock IN (0, 1))
);
CREATE TABLE query_key (
    key_digest TEXT PRIMARY KEY,
    credits    BIGINT NOT NULL CHECK (credits >= 0)
);
)sql";

// Facts about the database itself: its schema version (where the engine
// has no place of its own for it) and the record of the key secret. Also
// added to SQLite files of version 2 made before it, which servers that do
// not know it ignore.
inline constexpr const char* kServiceInfoTable = R"sql(
CREATE TABLE IF NOT EXISTS service_info (
    name  TEXT PRIMARY KEY,
    value TEXT NOT NULL
)
)sql";

// Type allocation codes (first 8 digits of an IMEI).
std::span<const SeedModel> SeedTacs();
// Model codes of the older serial numbers: 3 characters (11-character
// serials) or 4 characters (12-character serials).
std::span<const SeedModel> SeedSerialModels();
std::span<const SeedDevice> SeedDevices();

// The documented demo key (README), so that a paid lookup can be tried on
// one's own machine; only databases made with --demo-key hold it.
inline constexpr std::string_view kDemoKey = "KOVRA-DEMO-KEY";
inline constexpr std::int64_t kDemoCredits = 100;
inline constexpr std::string_view kDemoLabel = "demo";

}  // namespace kovra::server
