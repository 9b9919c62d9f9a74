// SPDX-License-Identifier: GPL-3.0-or-later
#include "PostgresText.h"

#include <libpq-fe.h>

#include <charconv>
#include <string_view>

namespace kovra::server::postgres {

// Tabs, CR and LF become spaces, trailing spaces go, and runs of spaces shrink to one. For
// example, "a\n\tb \n" becomes "a  b  ", then "a  b", then "a b". A single leading space stays.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string squeezed;
    for (char c : text) {
        if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
        squeezed += c;
    }
    return squeezed;
}

std::optional<std::int64_t> Number(const char* text) {
    std::int64_t value = 0;
    const std::string_view view(text);
    const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    // from_chars must consume every character. Empty text, a sign "+", surrounding blanks,
    // trailing letters, or overflow all give nothing.
    if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
    return value;
}

// Only row 0 is read. The activation lock is false for exactly "0"; any other text, empty
// included, counts as locked.
DeviceRecord RecordAt(const pg_result* row, int first) {
    DeviceRecord record;
    record.model = PQgetvalue(row, 0, first);
    record.purchaseDate = PQgetvalue(row, 0, first + 1);
    record.purchaseCountry = PQgetvalue(row, 0, first + 2);
    record.warranty = PQgetvalue(row, 0, first + 3);
    record.activationLock = std::string_view(PQgetvalue(row, 0, first + 4)) != "0";
    return record;
}

}  // namespace kovra::server::postgres
