// SPDX-License-Identifier: GPL-3.0-or-later
#include "CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePageTest, MinusOneLengthConvertsTheTerminator) {
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, nullptr, 0, nullptr, nullptr), 4);
    // With length -1 the terminator is converted too, so U+4E2D gives its 3 UTF-8 bytes plus the
    // zero, 4 in all, and "ab" gives 2 units plus the zero, 3.
    char narrow[8] = {'x', 'x', 'x', 'x', 'x'};
    // The buffer is prefilled with 'x' so the comparison below can only pass if the call itself
    // wrote the zero at index 3.
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, narrow, 8, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(narrow, 4), std::string("\xE4\xB8\xAD\0", 4));

    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    WCHAR wide[4] = {u'x', u'x', u'x', u'x'};
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 4), 3);
    EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"ab\0", 3));
}

// An output size of 0 returns the size needed and leaves the buffer alone: U+1F600 is 2 UTF-16
// units and 4 UTF-8 bytes, each way.
TEST(CodePageTest, SizeZeroQueriesWithoutWriting) {
    char narrow[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\U0001F600", 2, narrow, 0, nullptr, nullptr), 4);
    EXPECT_EQ(narrow[0], 'x');
    WCHAR wide[2] = {u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 0), 2);
    EXPECT_EQ(wide[0], u'x');
}

// The whole result must fit or nothing is returned: U+4E2D needs 3 bytes, so 2 gives 0 and 3 gives
// 3; the four-byte sequence needs 2 units, so 1 gives 0.
TEST(CodePageTest, TooSmallOutputGivesZero) {
    char narrow[3];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, narrow, 3, nullptr, nullptr), 3);
    WCHAR wide[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 1), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, wide, 2), 2);
}

// Calls Windows refuses: each gives 0.
TEST(CodePageTest, InvalidCallsGiveZero) {
    char narrow[8];
    WCHAR wide[8];
    const char dflt = '?';
    BOOL used = FALSE;
    // Each line breaks one rule: code page 0, length 0 or below -1, null input, null output with a
    // nonzero size, a default character or a used flag passed with CP_UTF8, or the unknown flag
    // 0x400.
    EXPECT_EQ(WideCharToMultiByte(0, 0, u"a", 1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 0, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -2, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, 1, narrow, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 8, nullptr, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, &dflt, nullptr), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, nullptr, &used), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0x400, u"a", 1, narrow, 8, nullptr, nullptr), 0);
    // Code page 1252, length 0, null input, a negative output size and flag 0x1 are refused the
    // same way.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 1, wide, -1), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0x1, "a", 1, wide, 8), 0);
}

TEST(CodePageTest, StrictFlagsRefuseMalformedInput) {
    const WCHAR lone[] = {0xD800, u'a'};
    EXPECT_EQ(
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 2, nullptr, 0, nullptr, nullptr),
        0);
    // Without the strict flag the lone high surrogate is replaced: 3 bytes of U+FFFD plus 1 for
    // 'a' gives 4; valid input passes the strict flag.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 2, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\u4E2D", 1, nullptr, 0, nullptr,
                                  nullptr),
              3);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, nullptr, 0), 0);
    // Lenient decoding of "a\x80" gives 'a' and one U+FFFD, 2 units, where the strict flag gives
    // 0.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80", 2, nullptr, 0), 2);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xE4\xB8\xAD", 3, nullptr, 0), 1);
}

}  // namespace
