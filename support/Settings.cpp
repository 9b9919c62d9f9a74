// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include <algorithm>
#include <iterator>

#include "Profile.h"

void ReadStoredKey(WCHAR (&buffer)[kStoredKeySize]) {
    std::fill(std::begin(buffer), std::end(buffer), WCHAR{0});
    GetPrivateProfileStringW(kSettingsSection, kSettingsKey, u"", buffer, kStoredKeySize,
                             kSettingsFile);
}

void StoreKey(LPCWSTR keyText) {
    if (keyText == nullptr) return;
    WritePrivateProfileStringW(kSettingsSection, kSettingsKey, keyText, kSettingsFile);
}

std::u16string StoredKey() {
    WCHAR buffer[kStoredKeySize];
    ReadStoredKey(buffer);
    return buffer;
}

void RememberKey(std::u16string_view key) {
    if (!key.empty()) StoreKey(std::u16string(key).c_str());
}

std::u16string StoredEndpoint() {
    WCHAR buffer[kStoredEndpointSize] = {};
    const DWORD n = GetPrivateProfileStringW(kSettingsSection, kSettingsEndpoint, u"", buffer,
                                             kStoredEndpointSize, kSettingsFile);
    // By its length: a NUL inside stays, for the check to refuse, rather
    // than cutting the address there.
    return std::u16string(buffer, n);
}

bool StoreEndpoint(std::u16string_view endpoint) {
    const std::u16string text(endpoint);
    return WritePrivateProfileStringW(kSettingsSection, kSettingsEndpoint,
                                      text.empty() ? nullptr : text.c_str(),
                                      kSettingsFile) != FALSE;
}
