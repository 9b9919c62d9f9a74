// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's private-profile calls where the system has none (Linux).
#include "Profile.h"

#include <optional>
#include <string>
#include <string_view>

#include "IniFile.h"

namespace {

// A Windows user's profile file is kept to the user, whom only a
// read-only mark stops; a link in its place keeps pointing at it.
constexpr kovra::os::ReplaceRules kProfileRules{
    .link = kovra::os::ReplaceRules::Link::Follow,
    .newFileOwnerOnly = true,
    .narrowToOwner = true,
    .refuseReadOnly = true,
    .keepOwner = true,
};

std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

DWORD CopyOut(std::u16string_view value, LPWSTR returned, DWORD size) {
    std::size_t n = value.size();
    if (n > size - 1) {
        n = size - 1;
        // Cut before a surrogate pair rather than through it.
        if (n > 0 && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF && value[n] >= 0xDC00 &&
            value[n] <= 0xDFFF) {
            --n;
        }
    }
    value.copy(returned, n);
    returned[n] = 0;
    return static_cast<DWORD>(n);
}

std::optional<std::u16string_view> Given(LPCWSTR s) {
    if (!s) return std::nullopt;
    return std::u16string_view(s);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR deflt, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
    if (returned == nullptr || size == 0) return 0;
    if (appName == nullptr || keyName == nullptr) {
        returned[0] = 0;
        return 0;
    }
    try {
        std::u16string value;
        if (kovra::ReadIniValue(kovra::IniFilePath(View(fileName)), appName, keyName, value) ==
            kovra::IniRead::Found)
            return CopyOut(value, returned, size);
    } catch (...) {
        // Out of memory on a strange file: fall back to the default.
    }
    return CopyOut(View(deflt), returned, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string,
                                LPCWSTR fileName) {
    if (appName == nullptr || fileName == nullptr) return FALSE;
    try {
        return kovra::WriteIniValue(kovra::IniFilePath(fileName), appName, Given(keyName),
                                    Given(string), kProfileRules)
                   ? TRUE
                   : FALSE;
    } catch (...) {
        return FALSE;  // the file has not been touched
    }
}
