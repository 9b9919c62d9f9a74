// SPDX-License-Identifier: GPL-3.0-or-later
// What a new database starts with: model tables, a few sample devices and
// the demo key. Written here from public facts; nothing is downloaded.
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

// Type allocation codes (first 8 digits of an IMEI).
std::span<const SeedModel> SeedTacs();
// Model codes of the older serial numbers: 3 characters (11-character
// serials) or 4 characters (12-character serials).
std::span<const SeedModel> SeedSerialModels();
std::span<const SeedDevice> SeedDevices();

// The documented demo key (README), so that a paid lookup can be tried.
inline constexpr std::string_view kDemoKey = "KOVRA-DEMO-KEY";
inline constexpr std::int64_t kDemoCredits = 100;

}  // namespace kovra::server
