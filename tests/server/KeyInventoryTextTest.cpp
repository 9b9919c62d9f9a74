// SPDX-License-Identifier: GPL-3.0-or-later
// What --list-keys and --key-history print, as functions: a table whose
// columns line up on a terminal when a label is Chinese (two columns a
// character), and JSON lines with null for what a key does not have.
#include <gtest/gtest.h>

#include "KeyInventoryText.h"

using namespace kovra::server;

namespace {

// The first key has every field set and a two-column Chinese label; the second has only an id and
// an expiry, so the table shows "-" and the JSON shows null for everything else it lacks.
std::vector<KeyInfo> TwoKeys() {
    KeyInfo shop;
    shop.id = 1;
    // One character of three UTF-8 bytes that takes two terminal columns: LABEL is five wide, so
    // "店" gets three spaces of padding. With the two-space gap and "10" right-aligned in the
    // seven-wide CREDITS column, that makes the ten spaces in the expected row, where a byte count
    // would give nine.
    shop.label = "店";
    shop.credits = 10;
    shop.spentToday = 2;
    shop.spent30Days = 12;
    shop.created = "2026-01-02T03:04:05Z";
    shop.lastUsed = "2026-01-02T04:00:00Z";
    shop.dailyLimit = 5;
    KeyInfo bare;  // made before keys had labels and dates; never used
    bare.id = 12;
    bare.expires = "2026-12-31";
    return {shop, bare};
}

std::vector<LedgerEntry> Ledger() {
    // Newest first, each as time, kind, day, signed change: -3 + 10 + 2 gives the "Credits now: 9"
    // of the table test.
    return {{"2026-01-03T10:00:00Z", "spent", "2026-01-03", -3},
            {"2026-01-02T09:00:00Z", "added", "2026-01-02", 10},
            {"2026-01-01T00:00:00Z", "carried", "2026-01-01", 2}};
}

TEST(KeyInventoryText, TheKeyTableLinesUpWithChineseLabels) {
    // Numbers are right-aligned under their headings and text left-aligned; the empty label of the
    // second key prints as "-" like the dates it lacks.
    EXPECT_EQ(KeyListText(TwoKeys(), CommandLine::Format::Text),
              "ID  LABEL  CREDITS  TODAY  30 DAYS  CREATED               LAST USED             "
              "EXPIRES     DAILY LIMIT\n"
              " 1  店          10      2       12  2026-01-02T03:04:05Z  2026-01-02T04:00:00Z  "
              "-                     5\n"
              "12  -            0      0        0  -                     -                     "
              "2026-12-31            -\n");
}

TEST(KeyInventoryText, KeysAsJsonHaveNullForWhatTheyLack) {
    std::vector<KeyInfo> keys = TwoKeys();
    // The quotes must come out as \" inside the JSON string.
    keys[0].label = "say \"hi\"";
    // An empty label stays the string "", while missing dates and limits become null; there is one
    // object per line.
    EXPECT_EQ(KeyListText(keys, CommandLine::Format::Json),
              "{\"id\":1,\"label\":\"say \\\"hi\\\"\",\"credits\":10,\"spent_today\":2,"
              "\"spent_30_days\":12,\"created\":\"2026-01-02T03:04:05Z\","
              "\"last_used\":\"2026-01-02T04:00:00Z\",\"expires\":null,\"daily_limit\":5}\n"
              "{\"id\":12,\"label\":\"\",\"credits\":0,\"spent_today\":0,\"spent_30_days\":0,"
              "\"created\":null,\"last_used\":null,\"expires\":\"2026-12-31\","
              "\"daily_limit\":null}\n");
    // No keys give no lines at all, not an empty array.
    EXPECT_EQ(KeyListText({}, CommandLine::Format::Json), "");
}

TEST(KeyInventoryText, TheLedgerTableSaysEachChangeAndAddsThemUp) {
    // Each kind is worded for the reader ("spent" names its day, "carried" becomes "held before
    // the ledger"), and positive changes carry a plus sign.
    EXPECT_EQ(KeyHistoryText(Ledger(), CommandLine::Format::Text),
              "WHEN                  CHANGE                      CREDITS\n"
              "2026-01-03T10:00:00Z  paid lookups of 2026-01-03       -3\n"
              "2026-01-02T09:00:00Z  added                           +10\n"
              "2026-01-01T00:00:00Z  held before the ledger           +2\n"
              "Credits now: 9\n");
    // JSON keeps the raw kind and the plain signed number, without the plus sign.
    EXPECT_EQ(KeyHistoryText({Ledger()[0]}, CommandLine::Format::Json),
              "{\"at\":\"2026-01-03T10:00:00Z\",\"day\":\"2026-01-03\",\"kind\":\"spent\","
              "\"credits\":-3}\n");
}

}  // namespace
