// SPDX-License-Identifier: GPL-3.0-or-later
// INI files as the Win32 private-profile functions read and write them,
// the same on every system: the program's settings use it directly, and
// the Linux build's GetPrivateProfileStringW/WritePrivateProfileStringW
// (Profile.h) are made of it.
//
// Section and key names match without regard to ASCII case; the first
// matching section and the first matching key in it win. Values are stored
// as UTF-8; a file that starts with a UTF-16LE byte-order mark is read and
// written back as UTF-16LE (a UTF-8 byte-order mark is kept as well).
// Everything else in the file (other sections and keys, comments, blank
// lines, line ends) is kept. The file is read whole (4 MiB at most, never
// waiting on a FIFO) and replaced atomically (os/AtomicFile.h) under the
// caller's rules: what a file's permissions must be is the caller's
// decision, not this one's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/AtomicFile.h"

namespace kovra {

// A file named the Windows way: a backslash separates folders, so
// ".\config.ini" is "config.ini" in the current directory (a bare name is
// also taken relative to it; there is no Windows folder).
std::filesystem::path IniFilePath(std::u16string_view windowsName);

enum class IniRead { Found, Missing, Unreadable };

// The value (blanks around it trimmed; one pair of matching quotes around
// it removed, as Windows does): Missing when the file, the section or the
// key is not there.
IniRead ReadIniValue(const std::filesystem::path& file, std::u16string_view section,
                     std::u16string_view key, std::u16string& value);

// Sets the key's value, adding the section (at the end, after a blank line)
// or the key (after the section's last entry) when missing. A value that
// reading would trim or unquote is written in double quotes, so it reads
// back unchanged. No value removes the key; no key removes the section.
// Refused (false, the file untouched): a file that cannot be read (its
// content would be lost), names or values holding line breaks, and what the
// rules refuse; a failed replacement leaves the old file whole.
bool WriteIniValue(const std::filesystem::path& file, std::u16string_view section,
                   std::optional<std::u16string_view> key, std::optional<std::u16string_view> value,
                   const os::ReplaceRules& rules);

}  // namespace kovra
