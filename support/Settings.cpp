// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "SettingsFile.h"

namespace {

// The stored value cut to size - 1 units as the profile call cuts it (never
// through a surrogate pair); empty when missing.
std::u16string Stored(const char16_t* key, std::size_t size) {
    std::u16string value;
    try {
        value = kovra::ReadSetting(kSettingsFile, kSettingsSection, key);
    } catch (...) {
        return {};  // out of memory on a strange file: as if missing
    }
    std::size_t n = std::min(value.size(), size - 1);
    if (n < value.size() && n > 0 && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF &&
        value[n] >= 0xDC00 && value[n] <= 0xDFFF)
        --n;
    value.resize(n);
    return value;
}

bool Store(const char16_t* key, std::optional<std::u16string_view> value) {
    try {
        return kovra::WriteSetting(kSettingsFile, kSettingsSection, key, value);
    } catch (...) {
        return false;  // the file has not been touched
    }
}

}  // namespace

void ReadStoredKey(char16_t (&buffer)[kStoredKeySize]) {
    std::fill(std::begin(buffer), std::end(buffer), char16_t{0});
    const std::u16string key = Stored(kSettingsKey, kStoredKeySize);
    std::copy(key.begin(), key.end(), buffer);
}

void StoreKey(const char16_t* keyText) {
    if (keyText == nullptr) return;
    Store(kSettingsKey, std::u16string_view(keyText));
}

std::u16string StoredKey() {
    char16_t buffer[kStoredKeySize];
    ReadStoredKey(buffer);
    return buffer;
}

void RememberKey(std::u16string_view key) {
    if (!key.empty()) StoreKey(std::u16string(key).c_str());
}

std::u16string StoredEndpoint() {
    // By its length: a NUL inside stays, for the check to refuse, rather
    // than cutting the address there.
    return Stored(kSettingsEndpoint, kStoredEndpointSize);
}

bool StoreEndpoint(std::u16string_view endpoint) {
    const std::u16string text(endpoint);
    return Store(kSettingsEndpoint,
                 text.empty() ? std::nullopt : std::optional<std::u16string_view>(text));
}
