// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's "open", string and icon resources, the busy cursor, MulDiv.
#include <gtest/gtest.h>

#include "DialogTesting.h"
#include "TestDialogs.h"

namespace {

using kovra::testing::UrlRecorder;

// ShellExecuteW reports success with a value above 32 and an error code of 32 or less, so only
// this comparison tells an open from a failure.
bool Opened(HINSTANCE result) { return reinterpret_cast<UINT_PTR>(result) > 32; }

TEST(ShellExecuteTest, OpenGoesToTheUrlOpenerOnce) {
    UrlRecorder urls;
    EXPECT_TRUE(Opened(ShellExecuteW(nullptr, u"open", u"http://www.example.com/", nullptr, nullptr,
                                     SW_SHOWNORMAL)));
    // A null verb is taken as "open", so this second URL is handed to the opener too.
    EXPECT_TRUE(Opened(ShellExecuteW(nullptr, nullptr, u"http://www.example.com/b", nullptr,
                                     nullptr, SW_SHOWNORMAL)));
    // Any other verb is refused before the opener is reached, which is why the recorder holds
    // exactly two URLs, in call order.
    EXPECT_FALSE(Opened(ShellExecuteW(nullptr, u"print", u"http://www.example.com/c", nullptr,
                                      nullptr, SW_SHOWNORMAL)));
    ASSERT_EQ(urls.Urls().size(), 2U);
    EXPECT_EQ(urls.Urls()[0], u"http://www.example.com/");
    EXPECT_EQ(urls.Urls()[1], u"http://www.example.com/b");
}

TEST(ShellExecuteTest, AFailedOpenIsReportedAsNoAssociation) {
    UrlRecorder urls(false);
    // With the recorder built with false, the failed open comes back as SE_ERR_NOASSOC, a value of
    // 32 or less that Opened would read as a failure.
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(ShellExecuteW(nullptr, u"open", u"http://x.example/",
                                                       nullptr, nullptr, SW_SHOWNORMAL)),
              static_cast<UINT_PTR>(SE_ERR_NOASSOC));
}

TEST(ResourceTest, StringsLoadByIdAndMissingOnesAreEmpty) {
    CString text;
    EXPECT_TRUE(text.LoadString(IDS_TEST));
    EXPECT_EQ(text.str(), u"测试字符串");
    // A failed load empties the string instead of keeping the text loaded just above.
    EXPECT_FALSE(text.LoadString(IDS_TEST + 1000));
    EXPECT_TRUE(text.IsEmpty());

    WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
    // A buffer of 3 holds two characters and the terminator, so the call returns 2 and the
    // string's third character is cut off; the fourth '#' is never touched.
    EXPECT_EQ(LoadStringW(AfxGetResourceHandle(), IDS_TEST, buffer, 3), 2);
    EXPECT_EQ(std::u16string(AsU16cstr(buffer)), u"测试");
}

TEST(ResourceTest, IconsAreSharedAndMalformedOnesRefused) {
    HICON tiny = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_TINY));
    ASSERT_NE(tiny, nullptr);
    EXPECT_EQ(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_TINY)), tiny);
    EXPECT_EQ(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_BROKEN)), nullptr);
    EXPECT_EQ(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_BROKEN + 1000)), nullptr);
}

TEST(WaitCursorTest, ShowsTheBusyCursorForItsLifetimeNested) {
    EXPECT_FALSE(kovra::testing::IsBusyCursorShown());
    {
        CWaitCursor outer;
        EXPECT_TRUE(kovra::testing::IsBusyCursorShown());
        {
            CWaitCursor inner;
            EXPECT_TRUE(kovra::testing::IsBusyCursorShown());
        }
        // Ending the inner cursor leaves the busy cursor up while the outer one lives; only the
        // last to end takes it down.
        EXPECT_TRUE(kovra::testing::IsBusyCursorShown());
    }
    EXPECT_FALSE(kovra::testing::IsBusyCursorShown());
}

TEST(MulDivTest, RoundsHalfAwayFromZero) {
    // Worked: 233*17/8 = 495.125 gives 495, 38*7/4 = 66.5 gives 67 and -5/2 = -2.5 gives -3,
    // halves going away from zero; a zero denominator gives -1.
    const struct {
        int number, numerator, denominator, expected;
    } cases[] = {{7, 1, 2, 4},     {5, 1, 2, 3},   {-5, 1, 2, -3}, {233, 17, 8, 495},
                 {425, 7, 4, 744}, {38, 7, 4, 67}, {1, 1, 0, -1},  {6, 2, 4, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << "*" << c.numerator << "/" << c.denominator;
    }
}

}  // namespace
