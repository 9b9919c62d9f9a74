// SPDX-License-Identifier: GPL-3.0-or-later
// The program's one setting: the last query key, kept in config.ini in the
// current directory through the profile functions.
#pragma once

#include <string>
#include <string_view>

#include "WinTypes.h"

inline constexpr WCHAR kSettingsFile[] = u".\\config.ini";
inline constexpr WCHAR kSettingsSection[] = u"Info";
inline constexpr WCHAR kSettingsKey[] = u"key";

// Room for the longest stored key (14 units) and its terminator.
inline constexpr DWORD kStoredKeySize = 15;

// Zero-fills the buffer and reads the stored key into it: empty when the
// file, section or key is missing; a longer value arrives cut to 14 units.
void ReadStoredKey(WCHAR (&buffer)[kStoredKeySize]);

// Stores the key; a failed write is ignored (the lookup goes on regardless).
void StoreKey(LPCWSTR keyText);

// The stored key as text, as ReadStoredKey reads it.
std::u16string StoredKey();

// The rule of a lookup, a single one or a batch: the key it uses is stored
// when not empty; an empty key keeps the one stored before.
void RememberKey(std::u16string_view key);
