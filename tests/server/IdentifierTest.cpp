// SPDX-License-Identifier: GPL-3.0-or-later
// Table tests of the identifier decoders: normalisation, Luhn, IMEI and
// serial number decoding.
#include <gtest/gtest.h>

#include "Identifier.h"

using namespace kovra::server;

namespace {

struct NormaliseCase {
    const char* name;
    const char* input;
    const char* expected;
};

void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }

class Normalise : public testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, GivesTheIdentifierToDecode) {
    EXPECT_EQ(NormaliseIdentifier(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Normalise,
    testing::Values(
        NormaliseCase{"Plain", "013327001234568", "013327001234568"},
        NormaliseCase{"BlanksAround", " \t013327001234568 \r\n", "013327001234568"},
        NormaliseCase{"FullWidthDigits", "\xEF\xBC\x93\xEF\xBC\x95\xEF\xBC\x96", "356"},
        NormaliseCase{"FullWidthLetters", "\xEF\xBD\x88\xEF\xBC\x96\xEF\xBD\x97", "H6W"},
        NormaliseCase{"IdeographicSpaceAround", "\xE3\x80\x80H6WQ3K9MLD\xE3\x80\x80", "H6WQ3K9MLD"},
        NormaliseCase{"NoBreakSpace", "\xC2\xA0H6WQ3K9MLD", "H6WQ3K9MLD"},
        NormaliseCase{"GroupedImei", "35-209900-176148-1", "352099001761481"},
        NormaliseCase{"SpacedImei", "35 209900 176148 1", "352099001761481"},
        NormaliseCase{"FullWidthHyphen",
                      "35\xEF\xBC\x8D"
                      "209900176148\xEF\xBC\x8D"
                      "1",
                      "352099001761481"},
        NormaliseCase{"LowerCase", "h6wq3k9mld", "H6WQ3K9MLD"},
        NormaliseCase{"OtherTextKept", "\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},
        NormaliseCase{"InvalidUtf8Kept",
                      "12\xFF"
                      "3",
                      "12\xFF"
                      "3"},
        NormaliseCase{"TruncatedSequenceKept", "12\xEF\xBC", "12\xEF\xBC"},
        // An overlong form of "3" must not become a digit.
        NormaliseCase{"OverlongNotAscii", "12\xC0\xB3", "12\xC0\xB3"},
        NormaliseCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(Luhn, KnownVectors) {
    EXPECT_TRUE(LuhnValid("79927398713"));
    EXPECT_FALSE(LuhnValid("79927398710"));
    EXPECT_TRUE(LuhnValid("490154203237518"));
    EXPECT_FALSE(LuhnValid("490154203237517"));
    EXPECT_TRUE(LuhnValid("352099001761481"));
    EXPECT_TRUE(LuhnValid("4111111111111111"));
    EXPECT_FALSE(LuhnValid("4111111111111112"));
    EXPECT_TRUE(LuhnValid("0"));
    EXPECT_FALSE(LuhnValid(""));
    EXPECT_FALSE(LuhnValid("4901542032375l8"));
}

TEST(Luhn, CheckDigitCompletesTheNumber) {
    EXPECT_EQ(LuhnCheckDigit("49015420323751"), '8');
    EXPECT_EQ(LuhnCheckDigit("35209900176148"), '1');
    EXPECT_EQ(LuhnCheckDigit("7992739871"), '3');
}

struct DecodeCase {
    const char* name;
    const char* id;
    IdentifierKind kind;
    const char* tac = "";
    int year = 0;
    int week = 0;
    const char* modelCode = "";
    const char* factoryCode = "";
    bool factoryKnown = false;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ClassifiesAndDecodes) {
    const DecodeCase& c = GetParam();
    const DecodedIdentifier d = DecodeIdentifier(c.id);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.tac, c.tac);
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.week, c.week);
    EXPECT_EQ(d.modelCode, c.modelCode);
    if (c.kind == IdentifierKind::SerialOld) {
        EXPECT_EQ(d.factoryCode, c.factoryCode);
        EXPECT_EQ(!d.factory.empty(), c.factoryKnown);
    }
}

using K = IdentifierKind;

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    testing::Values(DecodeCase{"Imei", "490154203237518", K::Imei, "49015420"},
                    DecodeCase{"ImeiWrongCheckDigit", "490154203237517", K::ImeiInvalid,
                               "49015420"},
                    DecodeCase{"Serial11Year2010", "79049ABCA4S", K::SerialOld, "", 2010, 49, "A4S",
                               "79", false},
                    DecodeCase{"Serial11Year2008", "88825ABCY7H", K::SerialOld, "", 2008, 25, "Y7H",
                               "88", false},
                    DecodeCase{"Serial11KnownFactory", "CK012ABCVR0", K::SerialOld, "", 2010, 12,
                               "VR0", "CK", true},
                    DecodeCase{"Serial12FirstHalf", "C02K2ABCDH2G", K::SerialOld, "", 2013, 2,
                               "DH2G", "C0", true},
                    DecodeCase{"Serial12SecondHalf", "F17QH2XYG5MQ", K::SerialOld, "", 2015, 40,
                               "G5MQ", "F1", true},
                    DecodeCase{"Serial12LastWeek", "DNPZY1ABDTTN", K::SerialOld, "", 2019, 53,
                               "DTTN", "DN", true},
                    DecodeCase{"Serial12FirstWeek", "XYZC1000ABCD", K::SerialOld, "", 2010, 1,
                               "ABCD", "XY", false},
                    DecodeCase{"NewSerial", "H6WQ3K9MLD", K::SerialNew},
                    DecodeCase{"NewSerialDigits", "1234567890", K::SerialNew},
                    DecodeCase{"Empty", "", K::Unknown}, DecodeCase{"Word", "HELLO", K::Unknown},
                    DecodeCase{"FourteenDigits", "49015420323751", K::Unknown},
                    DecodeCase{"SixteenDigits", "4901542032375180", K::Unknown},
                    DecodeCase{"FifteenWithLetter", "49015420323751A", K::Unknown},
                    DecodeCase{"Serial11WeekZero", "88800ABCY7H", K::Unknown},
                    DecodeCase{"Serial11WeekSixty", "88860ABCY7H", K::Unknown},
                    DecodeCase{"Serial11LetterYear", "88A25ABCY7H", K::Unknown},
                    DecodeCase{"Serial12VowelYear", "C02A2ABCDH2G", K::Unknown},
                    DecodeCase{"Serial12BadWeek", "C02KZABCDH2G", K::Unknown},
                    DecodeCase{"Punctuation", "H6WQ3K9ML!", K::Unknown},
                    DecodeCase{"NonAscii", "H6WQ3K9M\xC3\xA9", K::Unknown}),
    [](const auto& info) { return info.param.name; });

TEST(Decode, NormalisedInputFromTheClient) {
    // What a user may type, as the service sees it after normalising.
    const auto d = DecodeIdentifier(NormaliseIdentifier(" ｆ１７ｑｈ２ｘｙｇ５ｍｑ　"));
    EXPECT_EQ(d.kind, IdentifierKind::SerialOld);
    EXPECT_EQ(d.id, "F17QH2XYG5MQ");
}

TEST(Decode, KindNamesForTheLog) {
    EXPECT_STREQ(KindName(IdentifierKind::Imei), "imei");
    EXPECT_STREQ(KindName(IdentifierKind::ImeiInvalid), "imei-invalid");
    EXPECT_STREQ(KindName(IdentifierKind::SerialOld), "serial-old");
    EXPECT_STREQ(KindName(IdentifierKind::SerialNew), "serial-new");
    EXPECT_STREQ(KindName(IdentifierKind::Unknown), "unknown");
}

}  // namespace
