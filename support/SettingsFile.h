// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of an INI settings file, read and written the way the system's
// own programs do. CMake builds one of the two sources (KOVRA_SYSTEM):
// - posix/SettingsFile.cpp: the INI rules of IniFile.h (values in UTF-8).
//   The file holds a credential, so a new one is its owner's alone (mode
//   0600, a looser mode narrowed, a stricter one kept), it is replaced
//   atomically, a link in its place is followed, and a read-only file is
//   left alone.
// - win32/SettingsFile.cpp: the system's GetPrivateProfileStringW and
//   WritePrivateProfileStringW. A new file is started with a UTF-16LE
//   byte-order mark, the one sign that makes the system write Unicode into
//   it; an existing file keeps its encoding. A new file takes the access
//   list its folder passes on (a user's own folder: that user's alone); a
//   file with the read-only attribute is left alone.
// The file is named the Windows way (".\config.ini": in the current
// directory).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovra {

// The whole value of the key in the section; empty when the file, the
// section or the key is missing or the file cannot be read. Reading never
// creates the file.
std::u16string ReadSetting(std::u16string_view file, std::u16string_view section,
                           std::u16string_view key);

// Sets the key's value, adding the section or the key when missing and
// keeping everything else in the file; no value removes the key (a missing
// file then stays missing). Values holding line breaks are refused (and on
// Windows a NUL, where the system would end the value). False when the file
// could not be written.
bool WriteSetting(std::u16string_view file, std::u16string_view section, std::u16string_view key,
                  std::optional<std::u16string_view> value);

}  // namespace kovra
