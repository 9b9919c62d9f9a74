// SPDX-License-Identifier: GPL-3.0-or-later
// Text as a JSON string, for every JSON the programs write: the command
// line's records (batch results, history, scanned pictures) and the
// server's operator output (keys, ledger).
#pragma once

#include <string>
#include <string_view>

// A JSON string with its quotes. Control characters escaped: C0 as JSON
// requires (line feed, carriage return and tab as \n, \r, \t), and DEL and
// C1 as well (U+0080 to U+009F, two bytes in UTF-8), so that no line of
// JSON Lines can act on a terminal; the decoded text stays exactly as it
// was. Other bytes, UTF-8 or not, pass as they are.
std::string JsonString(std::string_view text);
