// SPDX-License-Identifier: GPL-3.0-or-later
#include "CsvField.h"

#include <algorithm>

namespace kovra {

// Returns the text as it is when plain; otherwise it is wrapped in quotes with each quote doubled,
// so a,"b becomes "a,""b".
std::string CsvField(std::string_view text) {
    // Bytes below 0x20 include CR and LF; bytes from 0x80 up count as plain, so UTF-8 passes
    // unquoted.
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
        return c == ',' || c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (plain) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace kovra
