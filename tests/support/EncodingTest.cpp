// SPDX-License-Identifier: GPL-3.0-or-later
#include "Encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "CodePage.h"

namespace {

// The UTF-8 form of U+FFFD, expected wherever malformed input is replaced.
const std::string kFffd = "\xEF\xBF\xBD";

// One row of ToUtf8Vectors: UTF-16 input, the UTF-8 that ToUtf8 must give, and a name used as the
// test's suffix.
struct WideCase {
    const char* name;
    std::u16string wide;
    std::string narrow;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }
};

class ToUtf8Vectors : public ::testing::TestWithParam<WideCase> {};

TEST_P(ToUtf8Vectors, Converts) {
    const std::string out = ToUtf8(GetParam().wide);
    EXPECT_EQ(out, GetParam().narrow);
    // A single unit takes at most 3 bytes and a surrogate pair takes 4 bytes for 2 units, so 3
    // bytes per unit bounds every output, replacements included.
    EXPECT_LE(out.size(), 3 * GetParam().wide.size());
}

// Rows sit on the UTF-8 length boundaries: U+07FF is the last two-byte value, U+FFFF the last
// single unit, U+1F600 needs a pair.
INSTANTIATE_TEST_SUITE_P(
    Valid, ToUtf8Vectors,
    ::testing::Values(WideCase{"Empty", u"", ""}, WideCase{"Ascii", u"IMEI", "\x49\x4D\x45\x49"},
                      WideCase{"TwoBytes", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
                      WideCase{"ThreeBytesForOneUnit", u"\u4E2D", "\xE4\xB8\xAD"},
                      WideCase{"LastBmpUnit", u"\uFFFF", "\xEF\xBF\xBF"},
                      WideCase{"SurrogatePair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                      // An explicit length converts an embedded zero like any unit.
                      WideCase{"EmbeddedZero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Unpaired surrogates become U+FFFD: three bytes for one unit, within bounds.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ToUtf8Vectors,
    ::testing::Values(WideCase{"LoneHigh", std::u16string(1, char16_t(0xD83D)), kFffd},
                      WideCase{"LoneLow", std::u16string(1, char16_t(0xDE00)), kFffd},
                      WideCase{"HighAtEnd", u"a" + std::u16string(1, char16_t(0xD83D)),
                               "a" + kFffd},
                      WideCase{"ReversedPair", {char16_t(0xDE00), char16_t(0xD83D)}, kFffd + kFffd},
                      WideCase{"HighBeforePair",
                               {char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
                               kFffd + "\xF0\x9F\x98\x80"},
                      WideCase{"HighBeforeAscii", {char16_t(0xD800), u'x'}, kFffd + "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for the reverse direction: UTF-8 input and the UTF-16 that FromUtf8 must give.
struct NarrowCase {
    const char* name;
    std::string narrow;
    std::u16string wide;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }
};

class FromUtf8Vectors : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(FromUtf8Vectors, Converts) {
    const std::u16string out = FromUtf8(GetParam().narrow);
    EXPECT_EQ(out, GetParam().wide);
    // Valid sequences give at most one unit per byte (4 bytes to 2 units) and replacement never
    // adds units beyond the bytes consumed, so the output never outgrows the input.
    EXPECT_LE(out.size(), GetParam().narrow.size());
}

// U+10FFFF is the largest code point, encoded as F4 8F BF BF; one byte higher, as in
// AboveMaxCodePoint, is refused.
INSTANTIATE_TEST_SUITE_P(
    Valid, FromUtf8Vectors,
    ::testing::Values(
        NarrowCase{"Empty", "", u""}, NarrowCase{"Ascii", "IMEI", u"IMEI"},
        NarrowCase{"Cjk", "\xE4\xB8\xAD", u"\u4E2D"},
        NarrowCase{"SurrogatePair", "\xF0\x9F\x98\x80", {char16_t(0xD83D), char16_t(0xDE00)}},
        NarrowCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        NarrowCase{"Nbsp", "\xC2\xA0", u"\u00A0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The strict form refuses exactly the input that the lenient one repairs.
TEST_P(FromUtf8Vectors, StrictRefusesWhatWouldBeReplaced) {
    // This TEST_P runs over both the Valid and the Malformed instantiations; a U+FFFD in the
    // expected text marks a row as malformed, and none of the valid rows contains one.
    const std::optional<std::u16string> strict = FromUtf8Strict(GetParam().narrow);
    if (GetParam().wide.find(u'\uFFFD') != std::u16string::npos) {
        EXPECT_FALSE(strict.has_value());
    } else {
        ASSERT_TRUE(strict.has_value());
        EXPECT_EQ(*strict, GetParam().wide);
    }
}

// Each maximal invalid run becomes one U+FFFD: never more units than bytes.
INSTANTIATE_TEST_SUITE_P(
    Malformed, FromUtf8Vectors,
    ::testing::Values(NarrowCase{"LoneContinuation", "\x80", u"\uFFFD"},
                      NarrowCase{"TruncatedTwoByte", "\xC3", u"\uFFFD"},
                      NarrowCase{"TwoByteThenAscii",
                                 "\xC3"
                                 "A",
                                 u"\uFFFDA"},
                      NarrowCase{"TruncatedThreeByte", "\xE4\xB8", u"\uFFFD"},
                      NarrowCase{"TruncatedFourByte", "\xF0\x9F\x98", u"\uFFFD"},
                      NarrowCase{"OverlongTwoByte", "\xC0\x80", u"\uFFFD\uFFFD"},
                      NarrowCase{"OverlongThreeByte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
                      NarrowCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      NarrowCase{"AboveMaxCodePoint", "\xF4\x90\x80\x80",
                                 u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      NarrowCase{"InvalidLeads", "\xF8\xFE\xFF", u"\uFFFD\uFFFD\uFFFD"},
                      NarrowCase{"Latin1Text", "caf\xE9!", u"caf\uFFFD!"}),
    [](const auto& info) { return std::string(info.param.name); });

// After each round trip the arguments are compared with their literals, so a conversion that
// altered its input would fail here.
TEST(EncodingTest, ArgumentIsLeftUnchanged) {
    const std::u16string wide = u"\u4E2D";
    const std::string narrow = "\xE4\xB8\xAD";
    EXPECT_EQ(FromUtf8(ToUtf8(wide)), wide);
    EXPECT_EQ(ToUtf8(FromUtf8(narrow)), narrow);
    EXPECT_EQ(wide, u"\u4E2D");
    EXPECT_EQ(narrow, "\xE4\xB8\xAD");
}

// Every unit from 1 to 0xFFFF alone: surrogates come back as U+FFFD, since an unpaired one cannot
// round-trip, and every other unit comes back unchanged.
TEST(EncodingTest, EveryUnitStaysWithinThreeBytes) {
    for (std::uint32_t u = 1; u <= 0xFFFF; ++u) {
        const std::u16string wide(1, static_cast<char16_t>(u));
        const std::string narrow = ToUtf8(wide);
        ASSERT_GE(narrow.size(), 1u) << std::hex << u;
        ASSERT_LE(narrow.size(), 3u) << std::hex << u;
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        ASSERT_EQ(FromUtf8(narrow), surrogate ? u"\uFFFD" : wide) << std::hex << u;
    }
}

TEST(EncodingTest, EveryTwoByteInputStaysWithinTwoUnits) {
    for (std::uint32_t b = 0; b <= 0xFFFF; ++b) {
        // The string is built from two explicit chars, so zero bytes count as input; all 65536
        // pairs give one unit (a two-byte sequence) or two (each byte alone or replaced).
        const std::string narrow{static_cast<char>(b >> 8), static_cast<char>(b & 0xFF)};
        const std::u16string wide = FromUtf8(narrow);
        ASSERT_GE(wide.size(), 1u) << std::hex << b;
        ASSERT_LE(wide.size(), 2u) << std::hex << b;
    }
}

// Random text heavy in surrogates and high bytes: the sizes stay within
// the buffers the helpers allocate, and the UTF-8 made is always valid.
TEST(EncodingTest, RandomInputStaysWithinBounds) {
    // A fixed seed makes every run see the same 5000 inputs; units 0xD7F0 to 0xE010 cover the
    // whole surrogate block with a few ordinary units on each side, and bytes from 0x70 are mostly
    // above ASCII.
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> length(1, 24);
    std::uniform_int_distribution<int> unit(0xD7F0, 0xE010);
    std::uniform_int_distribution<int> byte(0x70, 0xFF);
    for (int round = 0; round < 5000; ++round) {
        std::u16string wide(static_cast<std::size_t>(length(rng)), u'\0');
        for (auto& u : wide) u = static_cast<char16_t>(unit(rng));
        const std::string utf8 = ToUtf8(wide);
        ASSERT_LE(utf8.size(), 3 * wide.size());
        // With the strict flag and output size 0 only the length is asked for; a result above zero
        // shows the UTF-8 made holds no invalid sequence.
        ASSERT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0),
                  0);

        std::string narrow(static_cast<std::size_t>(length(rng)), '\0');
        for (auto& c : narrow) c = static_cast<char>(byte(rng));
        const std::u16string utf16 = FromUtf8(narrow);
        ASSERT_LE(utf16.size(), narrow.size());
        // The same check the other way: the UTF-16 made holds no unpaired surrogate.
        ASSERT_GT(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                      static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr),
                  0);
    }
}

}  // namespace
