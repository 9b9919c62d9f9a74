// SPDX-License-Identifier: GPL-3.0-or-later
// One field of a record as CSV (RFC 4180) or a JSON string holds it: the
// command line's batch results, history and scanned pictures use them alike.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// Quoted when it holds a separator, a quote, a line break or any other
// control character; the text inside stays exactly as it was.
std::string CsvField(std::string_view text);

// A JSON string with its quotes. Control characters escaped: C0 as JSON
// requires, and DEL and C1 as well (U+0080 to U+009F, two bytes in UTF-8),
// so that no line of JSON Lines can act on a terminal; the decoded text
// stays exactly as it was.
std::string JsonString(std::string_view text);

}  // namespace kovra
