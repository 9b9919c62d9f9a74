// SPDX-License-Identifier: GPL-3.0-or-later
// Text as a JSON string, as the command line's records and the server's
// operator output write it: what JSON requires escaped, and whatever else
// could act on a terminal reading JSON Lines (DEL, C1), while the decoded
// text stays as it was.
#include <gtest/gtest.h>

#include <string>

#include "JsonText.h"

namespace {

TEST(JsonText, EscapesWhatJsonAndATerminalNeedAndNothingElse) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"Empty", "", "\"\""},
        {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"LineBreaksAndTabShort", "one\r\ntwo\tthree", "\"one\\r\\ntwo\\tthree\""},
        {"OtherC0AsCodes", "\x1b]0;title\x07\b\f", "\"\\u001b]0;title\\u0007\\u0008\\u000c\""},
        {"Nul", "a\0b"s, "\"a\\u0000b\""},
        {"Del",
         "a\x7f"
         "b",
         "\"a\\u007fb\""},
        {"C1AsOneCode",
         "\xc2\x85\xc2\x9b"
         "1m\xc2\x80",
         "\"\\u0085\\u009b1m\\u0080\""},
        {"NoBreakSpaceIsNoC1",
         "a\xc2\xa0"
         "b",
         "\"a\xc2\xa0"
         "b\""},
        {"Utf8Kept", "维修店 A ©", "\"维修店 A ©\""},
        {"LoneLeadByteAtTheEndKept", "a\xc2", "\"a\xc2\""},
        {"LeadByteBeforeAControlKeptApart", "\xc2\x1b", "\"\xc2\\u001b\""},
        {"SlashNotEscaped", "a/b", "\"a/b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonString(c.text), c.json);
    }
}

}  // namespace
