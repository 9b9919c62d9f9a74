// SPDX-License-Identifier: GPL-3.0-or-later
// The result box's text as it goes to a file: UTF-8 with LF line breaks.
#include "ResultFile.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The result box's UTF-16 text, paired with the UTF-8 bytes expected in the file.
struct BoxCase {
    const char* name;
    std::u16string box;
    std::string bytes;
};

// Names the case in gtest's output instead of dumping its strings.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ResultFileBytesTest : public ::testing::TestWithParam<BoxCase> {};

TEST_P(ResultFileBytesTest, IsUtf8WithLfBreaks) {
    EXPECT_EQ(kovra::ResultFileBytes(GetParam().box), GetParam().bytes);
}

// CR LF collapses to one LF, and any other CR becomes LF, so "a\r\r\nb" gives two breaks. An
// unpaired surrogate becomes the replacement character's three bytes.
INSTANTIATE_TEST_SUITE_P(
    Boxes, ResultFileBytesTest,
    ::testing::Values(
        BoxCase{"Empty", u"", ""}, BoxCase{"CrLfIsOneLf", u"a\r\nb\r\n", "a\nb\n"},
        BoxCase{"LoneCrAndLfAreLf", u"a\rb\nc", "a\nb\nc"},
        BoxCase{"CrBeforeCrLfIsTwoLf", u"a\r\r\nb", "a\n\nb"},
        BoxCase{"CjkAndSurrogatePair", u"\u4E2D\U0001F600", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        BoxCase{"LoneSurrogateIsReplaced", {u'a', char16_t(0xD800), u'\r'}, "a\xEF\xBF\xBD\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
