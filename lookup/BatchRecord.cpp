// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchRecord.h"

#include "CsvField.h"
#include "HistoryText.h"
#include "JsonText.h"
#include "ShownText.h"

namespace kovra {

std::string BatchHeader(bool json) { return json ? "" : "identifier,status,answer\r\n"; }

std::string BatchRecord(const BatchRow& row, bool json, bool terminal) {
    if (json) {
        return "{\"identifier\":" + JsonString(row.identifier) + ",\"status\":\"" + row.status +
               "\",\"answer\":" + JsonString(row.answer) +
               (row.answeredAt ? ",\"answered_at\":\"" + UtcTimeText(row.answeredAt) + "\"" : "") +
               "}\n";
    }
    auto field = [&](const std::string& text) { return CsvField(terminal ? Visible(text) : text); };
    // RFC 4180 ends records with CR LF; line breaks inside a quoted answer stay LF.
    return field(row.identifier) + "," + row.status + "," + field(row.answer) + "\r\n";
}

}  // namespace kovra
