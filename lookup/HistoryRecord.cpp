// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryRecord.h"

#include "HistoryText.h"
#include "JsonText.h"
#include "ShownText.h"

namespace kovra {

// The JSON record writes answered_at as UTC text and credits_left as null when the answer stated
// none. There the answer is Normalized but never made Visible, because JsonString escapes it.
std::string HistoryRecord(const HistoryEntry& entry, bool json, bool terminal) {
    if (json) {
        return "{\"identifier\":" + JsonString(entry.identifier) + ",\"answered_at\":\"" +
               UtcTimeText(entry.answeredAt) + "\",\"paid\":" + (entry.paid ? "true" : "false") +
               ",\"credits_left\":" +
               (entry.creditsLeft ? std::to_string(*entry.creditsLeft) : "null") +
               ",\"host\":" + JsonString(entry.host) +
               ",\"answer\":" + JsonString(Normalized(entry.answer)) + "}\n";
    }
    std::string answer = Normalized(entry.answer);
    // Visible applies to the answer only for a terminal, while the host always goes through it. A
    // free entry without credits reads as "<local time> free (example.com)", with the answer on
    // the next line.
    if (terminal) answer = Visible(answer);
    return LocalTimeText(entry.answeredAt) + " " + (entry.paid ? "paid" : "free") +
           (entry.creditsLeft ? ", " + std::to_string(*entry.creditsLeft) + " credits left" : "") +
           " (" + Visible(entry.host) + ")\n" + answer + "\n";
}

}  // namespace kovra
