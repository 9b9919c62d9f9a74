// SPDX-License-Identifier: GPL-3.0-or-later
// What --scan prints for each identifier found in a picture: the identifier
// alone on its line, or, asked with --format, a record that also names the
// picture it came from.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

enum class ScanFormat {
    Lines,  // one identifier a line
    Csv,    // RFC 4180: a header line, then picture,identifier records ending in CR LF
    Json,   // JSON Lines: {"picture":...,"identifier":...}
};

// What comes before the first record: CSV's header line; nothing otherwise.
std::string ScanHeader(ScanFormat format);

// One identifier found in picture (the name as given, in UTF-8).
std::string ScanRecord(ScanFormat format, std::string_view picture, std::string_view identifier);

}  // namespace kovra
