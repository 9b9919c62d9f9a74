// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempDirTest.h"

namespace {

using SettingsTest = TempDirTest;

TEST_F(SettingsTest, NoFileGivesEmptyKeyAndCreatesNone) {
    WCHAR buffer[kStoredKeySize];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    ReadStoredKey(buffer);
    for (const WCHAR c : buffer) EXPECT_EQ(c, 0);
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

TEST_F(SettingsTest, StoredTwentyCharactersShowAsFirstFourteen) {
    WriteBytes("config.ini", "[Info]\nkey=ABCDEFGHIJKLMNOPQRST\n");
    WCHAR buffer[kStoredKeySize];
    ReadStoredKey(buffer);
    EXPECT_EQ(std::u16string(buffer), u"ABCDEFGHIJKLMN");
}

TEST_F(SettingsTest, StoredKeyIsReadBackAndOtherSettingsStay) {
    WriteBytes("config.ini", "[Other]\nx=1\n");
    StoreKey(u"K3y-\u94A5");
    EXPECT_EQ(ReadBytes("config.ini"), "[Other]\nx=1\n\n[Info]\nkey=K3y-\xE9\x92\xA5\n");

    WCHAR buffer[kStoredKeySize];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    ReadStoredKey(buffer);
    EXPECT_EQ(std::u16string(buffer), u"K3y-\u94A5");
    for (std::size_t i = 5; i < kStoredKeySize; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

TEST_F(SettingsTest, FailedStoreIsSilentAndKeepsTheFile) {
    std::filesystem::create_directory("config.ini");
    StoreKey(u"abc");
    StoreKey(nullptr);
    EXPECT_TRUE(std::filesystem::is_directory("config.ini"));
}

// What a lookup leaves stored, from the key it used.
struct RememberCase {
    const char* name;
    std::u16string used;
    std::u16string storedAfter;
};

void PrintTo(const RememberCase& c, std::ostream* os) { *os << c.name; }

class RememberKeyTest : public TempDirTest, public ::testing::WithParamInterface<RememberCase> {};

TEST_P(RememberKeyTest, StoresTheKeyUnlessEmpty) {
    StoreKey(u"BEFORE");
    RememberKey(GetParam().used);
    EXPECT_EQ(StoredKey(), GetParam().storedAfter);
}

INSTANTIATE_TEST_SUITE_P(Keys, RememberKeyTest,
                         ::testing::Values(RememberCase{"EmptyKeepsTheStoredOne", u"", u"BEFORE"},
                                           RememberCase{"NewReplacesTheStoredOne", u"K3y-\u94A5",
                                                        u"K3y-\u94A5"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
