// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsFile.h"

#include "IniFile.h"

namespace kovra {

namespace {

// The settings hold the query key: the owner's alone.
constexpr os::ReplaceRules kSettingsFileRules{
    .link = os::ReplaceRules::Link::Follow,
    .newFileOwnerOnly = true,
    .narrowToOwner = true,
    .refuseReadOnly = true,
    .keepOwner = true,
};

}  // namespace

std::u16string ReadSetting(std::u16string_view file, std::u16string_view section,
                           std::u16string_view key) {
    std::u16string value;
    try {
        if (ReadIniValue(IniFilePath(file), section, key, value) != IniRead::Found) return {};
    } catch (...) {
        return {};  // out of memory on a strange file: as if missing
    }
    return value;
}

bool WriteSetting(std::u16string_view file, std::u16string_view section, std::u16string_view key,
                  std::optional<std::u16string_view> value) {
    try {
        return WriteIniValue(IniFilePath(file), section, key, value, kSettingsFileRules);
    } catch (...) {
        return false;  // the file has not been touched
    }
}

}  // namespace kovra
