// SPDX-License-Identifier: GPL-3.0-or-later
// The program's settings, kept in config.ini in the current directory
// through the profile functions: the last query key and the query service's
// address.
#pragma once

#include <string>
#include <string_view>

#include "WinTypes.h"

inline constexpr WCHAR kSettingsFile[] = u".\\config.ini";
inline constexpr WCHAR kSettingsSection[] = u"Info";
inline constexpr WCHAR kSettingsKey[] = u"key";
inline constexpr WCHAR kSettingsEndpoint[] = u"endpoint";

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

// Room for an address one unit longer than the longest one accepted
// (kovra::kMaxEndpointLength, 1000), and the terminator: a longer stored
// value arrives cut, still too long, and is refused rather than used cut.
inline constexpr DWORD kStoredEndpointSize = 1002;

// The stored service address as written in the file (not checked; a NUL in
// it is kept); empty when the file, section or entry is missing.
std::u16string StoredEndpoint();

// Stores the service address beside the key, in the same file and the same
// way (atomic replacement, mode 0600 kept); an empty address removes the
// entry, so the built-in default applies again. False when the file could
// not be written (it is then unchanged).
bool StoreEndpoint(std::u16string_view endpoint);
