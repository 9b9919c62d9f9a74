// SPDX-License-Identifier: GPL-3.0-or-later
// The program's settings, kept in config.ini in the current directory: the
// last query key and the query service's address. How the file is read and
// written, and how it is kept for its owner (it holds a credential, the
// key), is the system's way (SettingsFile.h): the INI rules of IniFile.h on
// Linux, the system's private-profile calls on Windows.
#pragma once

#include <string>
#include <string_view>

#include "WinTypes.h"

// The program's own text: char16_t on every system (WinTypes.h).
inline constexpr char16_t kSettingsFile[] = u".\\config.ini";
inline constexpr char16_t kSettingsSection[] = u"Info";
inline constexpr char16_t kSettingsKey[] = u"key";
inline constexpr char16_t kSettingsEndpoint[] = u"endpoint";

// Room for the longest stored key (14 units) and its terminator.
inline constexpr DWORD kStoredKeySize = 15;

// Zero-fills the buffer and reads the stored key into it: empty when the
// file, section or key is missing; a longer value arrives cut to 14 units.
void ReadStoredKey(char16_t (&buffer)[kStoredKeySize]);

// Stores the key; a failed write is ignored (the lookup goes on regardless).
void StoreKey(const char16_t* keyText);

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
// way; an empty address removes the entry, so the built-in default applies
// again. False when the file could not be written (it is then unchanged).
bool StoreEndpoint(std::u16string_view endpoint);
