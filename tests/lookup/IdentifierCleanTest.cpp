// SPDX-License-Identifier: GPL-3.0-or-later
// What is sent for what was typed, scanned or pasted, and which texts of a
// picture's barcodes are taken as identifiers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Encoding.h"
#include "IdentifierList.h"

namespace {

struct CleanCase {
    const char* name;
    std::u16string typed;
    std::u16string sent;
    friend void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }
};

class CleanIdentifierTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanIdentifierTest, SendsWhatTheRuleGives) {
    EXPECT_EQ(ToUtf8(kovra::CleanIdentifier(GetParam().typed)), ToUtf8(GetParam().sent));
}

INSTANTIATE_TEST_SUITE_P(
    Rule, CleanIdentifierTest,
    testing::Values(CleanCase{"SerialWithScannerPrefix", u"SF17QH2XYG5MQ", u"F17QH2XYG5MQ"},
                    CleanCase{"SerialPrefixLowerCaseLetters", u"Sf17qh2xyg5mq", u"f17qh2xyg5mq"},
                    CleanCase{"SerialAlone", u"F17QH2XYG5MQ", u"F17QH2XYG5MQ"},
                    CleanCase{"SPrefixTooShort", u"SF17QH2XYG5M", u"SF17QH2XYG5M"},
                    CleanCase{"SPrefixTooLong", u"SF17QH2XYG5MQ1", u"SF17QH2XYG5MQ1"},
                    CleanCase{"SPrefixWithDash", u"SF17QH2-YG5MQ", u"SF17QH2-YG5MQ"},
                    CleanCase{"LowerCaseSKept", u"sF17QH2XYG5MQ", u"sF17QH2XYG5MQ"},
                    CleanCase{"ImeiDashed", u"35-332506-000000-1", u"353325060000001"},
                    CleanCase{"ImeiBlanks", u"35 332506 000000 1", u"353325060000001"},
                    CleanCase{"ImeiLabel", u"IMEI 353325060000001", u"353325060000001"},
                    CleanCase{"ImeiLabelColon", u"IMEI:353325060000001", u"353325060000001"},
                    CleanCase{"ImeiLabelNumbered", u"IMEI 1: 35-332506-000000-1",
                              u"353325060000001"},
                    CleanCase{"ImeiLabelSecondSim", u"IMEI2：353325060000001", u"353325060000001"},
                    CleanCase{"ImeiLabelFirstDigitNotANumber", u"IMEI 1353325060000001",
                              u"IMEI 1353325060000001"},
                    CleanCase{"ImeiFourteenDigits", u"IMEI 35332506000000", u"IMEI 35332506000000"},
                    CleanCase{"SixteenDigitsKept", u"35-332506-000000-12", u"35-332506-000000-12"},
                    CleanCase{"OtherSeparatorKept", u"35.332506.000000.1", u"35.332506.000000.1"},
                    CleanCase{"LabelAloneKept", u"IMEI", u"IMEI"},
                    CleanCase{"ShortKept", u"abc", u"abc"}, CleanCase{"EmptyKept", u"", u""},
                    CleanCase{"OtherTextKept", u" 序列 AB1 ", u" 序列 AB1 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IdentifiersInTexts, SplitsCleansFiltersAndKeepsOrder) {
    const std::vector<std::u16string> texts{
        u"353325060000001",
        u"SF17QH2XYG5MQ",
        u"IMEI 1: 35-332506-000000-1\nIMEI2:356938035643809; SN F17QH2XYG5MQ,DNQXK0C1HG7F",
        u"A10000009296F2",
        u"https://example.com/x",
        u"4006381333931"};  // an EAN-13 is not an identifier
    EXPECT_EQ(kovra::IdentifiersInTexts(texts),
              (std::vector<std::u16string>{u"353325060000001", u"F17QH2XYG5MQ", u"356938035643809",
                                           u"DNQXK0C1HG7F", u"A10000009296F2"}));
}

}  // namespace
