// SPDX-License-Identifier: GPL-3.0-or-later
// One row of --batch's results, and the record it is written as: CSV
// (RFC 4180, with a header line) or JSON Lines.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {

struct BatchRow {
    std::string identifier;  // as in the file, UTF-8
    const char* status = "failed";
    std::string answer;           // the answer, or the reason it is missing
    std::int64_t answeredAt = 0;  // status history: when it was answered
};

// What comes before the first record: CSV's header line; nothing for JSON.
std::string BatchHeader(bool json);

// One row as a record. CSV records end in CR LF; line breaks inside a
// quoted answer stay LF. terminal: the row goes to a terminal, where CSV
// shows its fields Visible (JSON escapes control characters anyway).
std::string BatchRecord(const BatchRow& row, bool json, bool terminal);

}  // namespace kovra
