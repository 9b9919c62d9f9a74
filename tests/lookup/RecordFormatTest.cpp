// SPDX-License-Identifier: GPL-3.0-or-later
// The records the command line writes for --batch and --history, as
// functions: CSV quoting, control characters from the service on a terminal
// and in a file, multi-line answers, and the fields only some rows carry.
#include <gtest/gtest.h>

#include <string>

#include "BatchRecord.h"
#include "HistoryRecord.h"
#include "HistoryText.h"

namespace kovra::test {
namespace {

// Epoch seconds. Only JSON records turn this into answered_at, in fixed UTC form.
constexpr std::int64_t kAt = 1797249127;  // 2026-12-14T11:52:07Z

// Each row holds identifier, status, answer and a time, with 0 where none applies.
TEST(BatchRecord, EachRowAsCsvAndAsJson) {
    // json chooses JSON Lines over CSV. terminal says the record goes to a terminal rather than a
    // file.
    struct Case {
        const char* name;
        BatchRow row;
        bool json;
        bool terminal;
        std::string record;
    };
    const Case cases[] = {
        {"PlainCsv",
         {"353325060000001", "answered", "iPhone 12", 0},
         false,
         false,
         "353325060000001,answered,iPhone 12\r\n"},
        {"CsvQuotesSeparatorsAndQuotes",
         {"a,b", "refused", "say \"no\"", 0},
         false,
         false,
         "\"a,b\",refused,\"say \"\"no\"\"\"\r\n"},
        {"CsvMultiLineAnswerKeepsLfInsideAndEndsInCrLf",
         {"353325060000001", "answered", "型号: iPhone\n颜色: 黑", 0},
         false,
         false,
         "353325060000001,answered,\"型号: iPhone\n颜色: 黑\"\r\n"},
        {"CsvToAFileKeepsControlsQuoted",
         {"x", "failed", "a\x1b[2Jb", 0},
         false,
         false,
         "x,failed,\"a\x1b[2Jb\"\r\n"},
        {"CsvToATerminalShowsControlsAsEscapes",
         {"x", "answered",
          "a\x1b]0;t\x07 \xc2\x9b"
          "1m\nnext",
          0},
         false,
         true,
         "x,answered,\"a\\x1b]0;t\\x07 \\x9b1m\nnext\"\r\n"},
        {"CsvLeavesTheTimeOut", {"x", "history", "ok", kAt}, false, false, "x,history,ok\r\n"},
        {"JsonEscapesWhateverTheTarget",
         {"x", "answered", "l1\nl2\t\x1b\xc2\x85", 0},
         true,
         true,
         "{\"identifier\":\"x\",\"status\":\"answered\",\"answer\":\"l1\\nl2\\t\\u001b\\u0085\"}"
         "\n"},
        {"JsonFromTheHistoryNamesWhen",
         {"x", "history", "ok", kAt},
         true,
         false,
         "{\"identifier\":\"x\",\"status\":\"history\",\"answer\":\"ok\","
         "\"answered_at\":\"2026-12-14T11:52:07Z\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BatchRecord(c.row, c.json, c.terminal), c.record);
    }
    // Only CSV has a header. JSON Lines gets an empty string, so callers can write the header
    // unconditionally.
    EXPECT_EQ(BatchHeader(false), "identifier,status,answer\r\n");
    EXPECT_EQ(BatchHeader(true), "");
}

// paid carries every optional field, and free drops them, to cover both forms of the heading line.
TEST(HistoryRecord, EachEntryAsTextAndAsJson) {
    HistoryEntry paid;
    paid.answeredAt = kAt;
    paid.identifier = "353325060000001";
    paid.paid = true;
    paid.creditsLeft = 7;
    paid.host = "127.0.0.1";
    // As received: CR LF line ends, a lone CR, line ends at its end.
    paid.answer = "型号: iPhone\r\n剩余查询次数: 7\rend\r\n\r\n";
    HistoryEntry free = paid;
    free.paid = false;
    // With no credit count, the text says just "free" and JSON writes credits_left as null.
    free.creditsLeft.reset();
    // The host's controls are escaped even when writing to a file, unlike the answer's. The
    // answer's invalid byte becomes the UTF-8 replacement character in every form.
    free.host = "evil\x1b]0;t\x07";
    free.answer = "a\x1b[2Jb\xff";
    // Local time depends on the machine's zone, so the expected text prefix is computed here. JSON
    // uses the fixed UTC form instead.
    const std::string when = LocalTimeText(kAt);
    struct Case {
        const char* name;
        // Held by reference: the cases point at paid and free, which outlive the array.
        const HistoryEntry& entry;
        bool json;
        bool terminal;
        std::string record;
    };
    const Case cases[] = {
        {"TextNormalizesLineEnds", paid, false, false,
         when + " paid, 7 credits left (127.0.0.1)\n型号: iPhone\n剩余查询次数: 7\nend\n"},
        {"TextToAFileKeepsTheAnswersControlsButNeverTheHosts", free, false, false,
         when + " free (evil\\x1b]0;t\\x07)\na\x1b[2Jb\xef\xbf\xbd\n"},
        {"TextToATerminalShowsControlsAsEscapes", free, false, true,
         when + " free (evil\\x1b]0;t\\x07)\na\\x1b[2Jb\xef\xbf\xbd\n"},
        {"JsonPaid", paid, true, false,
         "{\"identifier\":\"353325060000001\",\"answered_at\":\"2026-12-14T11:52:07Z\","
         "\"paid\":true,\"credits_left\":7,\"host\":\"127.0.0.1\","
         "\"answer\":\"型号: iPhone\\n剩余查询次数: 7\\nend\"}\n"},
        {"JsonFreeEscapesEverywhere", free, true, true,
         "{\"identifier\":\"353325060000001\",\"answered_at\":\"2026-12-14T11:52:07Z\","
         "\"paid\":false,\"credits_left\":null,\"host\":\"evil\\u001b]0;t\\u0007\","
         "\"answer\":\"a\\u001b[2Jb\xef\xbf\xbd\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryRecord(c.entry, c.json, c.terminal), c.record);
    }
}

}  // namespace
}  // namespace kovra::test
