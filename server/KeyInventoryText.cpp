// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyInventoryText.h"

#include <algorithm>
#include <string_view>

#include "JsonText.h"

namespace kovra::server {

namespace {

// Empty text becomes JSON null, so created, last_used and expires are never "".
std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// Terminal columns of UTF-8 text: CJK characters take two.
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte is read without validation. Sequences of 3 or 4 bytes count two columns,
        // and others count one: "中" is 2 and "é" is 1.
        const int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        columns += len >= 3 ? 2 : 1;
        i += static_cast<std::size_t>(len);
    }
    return columns;
}

// The rows as columns two blanks apart, each as wide as its widest cell.
std::string TableText(const std::vector<std::vector<std::string>>& rows,
                      const std::vector<bool>& rightAligned) {
    // The widths come from the first row, the header, which every caller passes. Later rows must
    // have no more cells than it.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // This never underflows, because each width is the maximum of its column.
            const std::string pad(widths[i] - Columns(row[i]), ' ');
            line += i ? "  " : "";
            // Right-aligned cells are padded on the left. Left-aligned ones are padded on the
            // right except in the last column, so no line ends in blanks. Example with widths
            // {3,2} and alignment {true,false}: {"7","a"} becomes "  7  a".
            line += rightAligned[i] ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
        }
        text += line + "\n";
    }
    return text;
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

// In JSON there is one object per line and no header. The table instead has a header row, numbers
// aligned right and "-" for empty text or no limit.
std::string KeyListText(const std::vector<KeyInfo>& keys, CommandLine::Format format) {
    if (format == CommandLine::Format::Json) {
        std::string text;
        for (const KeyInfo& key : keys) {
            text += "{\"id\":" + std::to_string(key.id) + ",\"label\":" + JsonString(key.label) +
                    ",\"credits\":" + std::to_string(key.credits) +
                    ",\"spent_today\":" + std::to_string(key.spentToday) +
                    ",\"spent_30_days\":" + std::to_string(key.spent30Days) +
                    ",\"created\":" + JsonOrNull(key.created) +
                    ",\"last_used\":" + JsonOrNull(key.lastUsed) +
                    ",\"expires\":" + JsonOrNull(key.expires) + ",\"daily_limit\":" +
                    (key.dailyLimit ? std::to_string(*key.dailyLimit) : "null") + "}\n";
        }
        return text;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "LABEL", "CREDITS", "TODAY", "30 DAYS",
                                                "CREATED", "LAST USED", "EXPIRES", "DAILY LIMIT"}};
    for (const KeyInfo& key : keys) {
        rows.push_back({std::to_string(key.id), OrDash(key.label), std::to_string(key.credits),
                        std::to_string(key.spentToday), std::to_string(key.spent30Days),
                        OrDash(key.created), OrDash(key.lastUsed), OrDash(key.expires),
                        key.dailyLimit ? std::to_string(*key.dailyLimit) : "-"});
    }
    return TableText(rows, {true, false, true, true, true, false, false, false, true});
}

std::string KeyHistoryText(const std::vector<LedgerEntry>& entries, CommandLine::Format format) {
    if (format == CommandLine::Format::Json) {
        std::string text;
        for (const LedgerEntry& entry : entries) {
            text += "{\"at\":" + JsonString(entry.at) + ",\"day\":" + JsonString(entry.day) +
                    ",\"kind\":" + JsonString(entry.kind) +
                    ",\"credits\":" + std::to_string(entry.credits) + "}\n";
        }
        return text;
    }
    std::vector<std::vector<std::string>> rows{{"WHEN", "CHANGE", "CREDITS"}};
    std::int64_t sum = 0;
    for (const LedgerEntry& entry : entries) {
        sum += entry.credits;
        // Any kind other than spent, added or removed, including "carried", is shown as held
        // before the ledger.
        const std::string what = entry.kind == "spent"     ? "paid lookups of " + entry.day
                                 : entry.kind == "added"   ? "added"
                                 : entry.kind == "removed" ? "key removed"
                                                           : "held before the ledger";
        // Only positive changes get "+"; negatives already carry "-", and zero prints as "0".
        rows.push_back(
            {entry.at, what, (entry.credits > 0 ? "+" : "") + std::to_string(entry.credits)});
    }
    // "Credits now" is the sum of every listed change, so it matches the key's credits only when
    // the entries include its carried balance.
    return TableText(rows, {false, false, true}) + "Credits now: " + std::to_string(sum) + "\n";
}

}  // namespace kovra::server
