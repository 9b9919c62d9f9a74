// SPDX-License-Identifier: GPL-3.0-or-later
// What --scan prints for each identifier: alone on its line, or as a CSV or
// JSON Lines record that names the picture, quoted and escaped as a picture's
// name may need.
#include <gtest/gtest.h>

#include <string>

#include "ScanOutput.h"

namespace kovra::test {
namespace {

TEST(ScanOutput, RecordsInEachFormat) {
    struct Case {
        const char* name;
        ScanFormat format;
        std::string picture;
        std::string record;
    };
    const Case cases[] = {
        {"LinesOmitThePicture", ScanFormat::Lines, "label.png", "353325060000001\n"},
        {"PlainCsv", ScanFormat::Csv, "label.png", "label.png,353325060000001\r\n"},
        {"CsvQuotesSeparatorsAndQuotes", ScanFormat::Csv, "a,\"b\".png",
         "\"a,\"\"b\"\".png\",353325060000001\r\n"},
        {"CsvQuotesLineBreaks", ScanFormat::Csv, "two\nlines.png",
         "\"two\nlines.png\",353325060000001\r\n"},
        {"PlainJson", ScanFormat::Json, "dir/label.png",
         "{\"picture\":\"dir/label.png\",\"identifier\":\"353325060000001\"}\n"},
        {"JsonEscapes", ScanFormat::Json, "a\"\\\x1b\n.png",
         "{\"picture\":\"a\\\"\\\\\\u001b\\n.png\",\"identifier\":\"353325060000001\"}\n"},
        {"JsonKeepsUtf8", ScanFormat::Json, "标签.png",
         "{\"picture\":\"标签.png\",\"identifier\":\"353325060000001\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanRecord(c.format, c.picture, "353325060000001"), c.record);
    }
}

TEST(ScanOutput, OnlyCsvHasAHeader) {
    EXPECT_EQ(ScanHeader(ScanFormat::Csv), "picture,identifier\r\n");
    EXPECT_EQ(ScanHeader(ScanFormat::Json), "");
    EXPECT_EQ(ScanHeader(ScanFormat::Lines), "");
}

}  // namespace
}  // namespace kovra::test
