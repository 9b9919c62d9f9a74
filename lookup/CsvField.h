// SPDX-License-Identifier: GPL-3.0-or-later
// One field of a CSV record (RFC 4180): the command line's batch results
// and scanned pictures use it alike. JSON's strings: JsonText.h.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// Quoted when it holds a separator, a quote, a line break or any other
// control character; the text inside stays exactly as it was.
std::string CsvField(std::string_view text);

}  // namespace kovra
