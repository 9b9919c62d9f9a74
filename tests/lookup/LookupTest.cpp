// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Checksum.h"
#include "IdentifierList.h"
#include "Lookup.h"

namespace {

using kovra::IdentifierList;
using kovra::ParseIdentifierList;

// One row of the table: a name used in test names, the raw file bytes, and the identifiers
// expected after parsing, in order.
struct ListCase {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> identifiers;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

// Runs ReadsIdentifiers once for each ListCase row given to INSTANTIATE_TEST_SUITE_P below.
class IdentifierListTest : public testing::TestWithParam<ListCase> {};

// Every row here expects Ok. The vector must match exactly, so order, kept duplicates and dropped
// lines all count. For example, in CsvFirstColumn the header cell "imei" comes through as an
// identifier, and only the first column of the data row is kept.
TEST_P(IdentifierListTest, ReadsIdentifiers) {
    const IdentifierList list = ParseIdentifierList(GetParam().bytes);
    EXPECT_EQ(list.status, IdentifierList::Status::Ok);
    EXPECT_EQ(list.identifiers, GetParam().identifiers);
}

// The rows cover three things: UTF-8 with or without a byte-order mark and UTF-16 in both byte
// orders; CR, LF and CR LF line ends; and '#' comment lines, blank lines, and comma or tab first
// columns. In Cleaned, "S F17QH2XYG5MQ" keeps its blank, while the "IMEI 1:" line comes out as the
// bare 15 digits. The name lambda turns each row's name into its test name, so names must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Files, IdentifierListTest,
    testing::Values(
        ListCase{"Empty", "", {}},
        ListCase{"LinesAnyEnding", "353325060000001\nF17QH2XYG5MQ\r\nH6WQ3K9MLD\r79049ABCA4S",
                 {u"353325060000001", u"F17QH2XYG5MQ", u"H6WQ3K9MLD", u"79049ABCA4S"}},
        ListCase{"BlanksCommentsEmpty",
                 "# stock of 12 May\n\n  353325060000001 \t\n   # not this\n\xE3\x80\x80"
                 "F17QH2XYG5MQ\xE3\x80\x80\n",
                 {u"353325060000001", u"F17QH2XYG5MQ"}},
        ListCase{"Utf8Bom", "\xEF\xBB\xBF" "353325060000001\n", {u"353325060000001"}},
        ListCase{"Utf8NonAscii", "\xE5\xBA\x8F\xE5\x88\x97" "AB1\n", {u"序列AB1"}},
        ListCase{"Utf16LeBom", std::string("\xFF\xFE" "A\0B\0\n\0C\0", 10), {u"AB", u"C"}},
        ListCase{"Utf16BeBom", std::string("\xFE\xFF\0A\0B\0\r\0\n\0C", 12), {u"AB", u"C"}},
        ListCase{"Utf16SurrogatePair", std::string("\xFF\xFE" "A\0\x3D\xD8\x00\xDE", 8),
                 {u"A\U0001F600"}},
        ListCase{"CsvFirstColumn", "imei,model\n353325060000001, iPhone 6s\n",
                 {u"imei", u"353325060000001"}},
        // The quoted field is read whole; the IMEI's inner blank then goes.
        ListCase{"CsvQuoted", "\"35332 5060000001\",\"a,b\"\n\"x\"\"y\",z\n",
                 {u"353325060000001", u"x\"y"}},
        ListCase{"Cleaned", "S F17QH2XYG5MQ\nSF17QH2XYG5MQ\nIMEI 1: 35-332506-000000-1\n",
                 {u"S F17QH2XYG5MQ", u"F17QH2XYG5MQ", u"353325060000001"}},
        ListCase{"TabSeparated", "F17QH2XYG5MQ\tspare\n", {u"F17QH2XYG5MQ"}},
        ListCase{"EmptyFirstColumnSkipped", ",no identifier\n\tnone\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each input mixes text with something that cannot be text: a NUL, a UTF-16 body of odd length, or
// an unpaired surrogate in UTF-8 or UTF-16.
TEST(IdentifierListRefusal, NotText) {
    for (const std::string& bytes :
         {std::string("353325060000001\n\xFF\xD8\xFF\xE0", 20), std::string("abc\0def", 7),
          std::string("\xFF\xFE" "A\0\0\0", 6), std::string("\xFF\xFE" "A", 3),
          std::string("\xED\xA0\x80"),
          // Lone surrogates in UTF-16, as their UTF-8 form just above is refused.
          std::string("\xFF\xFE" "A\0\x00\xD8\n\0", 8), std::string("\xFF\xFE" "A\0\x00\xD8", 6),
          std::string("\xFE\xFF\0A\xDC\x00\0\n", 8),
          std::string("\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE", 8)}) {
        // With no SCOPED_TRACE in this loop, the printed bytes in the message show which input
        // failed.
        EXPECT_EQ(ParseIdentifierList(bytes).status, IdentifierList::Status::NotText)
            << testing::PrintToString(bytes);
    }
}

// Exactly kMaxBatchIdentifiers identifiers parse. One more turns the result into TooMany with no
// identifiers at all, rather than a cut-down list.
TEST(IdentifierListRefusal, MoreThanTheLimit) {
    std::string bytes;
    // i % 10 repeats ten values, so duplicates are counted towards the limit.
    for (std::size_t i = 0; i < kovra::kMaxBatchIdentifiers; ++i) bytes += "35332506000000" + std::to_string(i % 10) + "\n";
    bytes += "# comments do not count\n";
    EXPECT_EQ(ParseIdentifierList(bytes).identifiers.size(), kovra::kMaxBatchIdentifiers);
    bytes += "F17QH2XYG5MQ\n";
    const IdentifierList list = ParseIdentifierList(bytes);
    EXPECT_EQ(list.status, IdentifierList::Status::TooMany);
    EXPECT_TRUE(list.identifiers.empty());
}

// A 25-character identifier is cut to 19 and an 18-character key to 14. The checksum is taken over
// the cut identifier, not the input.
TEST(LookupRequest, CutsAsTheFieldsDo) {
    const kovra::LookupRequest request =
        kovra::MakeLookupRequest(u"ABCDEFGHIJKLMNOPQRSTUVWXY", u"0123456789ABCDEFGH");
    EXPECT_EQ(request.identifier, "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(request.key, "0123456789ABCD");
    EXPECT_EQ(request.version, "1.0");
    EXPECT_EQ(request.checksum, static_cast<int>(QueryChecksum("ABCDEFGHIJKLMNOPQRS")));
    EXPECT_TRUE(request.acceptable());
}

TEST(LookupRequest, AcceptsByUtf8Bytes) {
    // The limit is on UTF-8 bytes: "1234" is 4 bytes and refused, "12345" is 5 and accepted.
    EXPECT_FALSE(kovra::MakeLookupRequest(u"1234", u"").acceptable());
    EXPECT_TRUE(kovra::MakeLookupRequest(u"12345", u"").acceptable());
    // Two CJK characters are six bytes.
    EXPECT_TRUE(kovra::MakeLookupRequest(u"序列", u"").acceptable());
    // This is accepted only because its two blanks count: "123" alone is 3 bytes.
    EXPECT_TRUE(kovra::MakeLookupRequest(u" 123 ", u"").acceptable());
}

}  // namespace
