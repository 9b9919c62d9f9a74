// SPDX-License-Identifier: GPL-3.0-or-later
#include "Settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempDirTest.h"

namespace {

using SettingsTest = TempDirTest;

// The buffer is filled with 'x' first, so a zero in every unit shows that ReadStoredKey clears the
// whole buffer and does not only write a terminator. The missing file must still be missing
// afterwards, so a read never creates one.
TEST_F(SettingsTest, NoFileGivesEmptyKeyAndCreatesNone) {
    WCHAR buffer[kStoredKeySize];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    ReadStoredKey(buffer);
    for (const WCHAR c : buffer) EXPECT_EQ(c, 0);
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// The stored value is longer than the buffer, and the read keeps its first fourteen characters
// instead of failing or returning nothing.
TEST_F(SettingsTest, StoredTwentyCharactersShowAsFirstFourteen) {
    WriteBytes("config.ini", "[Info]\nkey=ABCDEFGHIJKLMNOPQRST\n");
    WCHAR buffer[kStoredKeySize];
    ReadStoredKey(buffer);
    EXPECT_EQ(std::u16string(buffer), u"ABCDEFGHIJKLMN");
}

// The new [Info] section goes after the existing one with a blank line between them, and [Other]
// is kept byte for byte. The key is written as UTF-8, so U+94A5 becomes the three bytes E9 92 A5.
TEST_F(SettingsTest, StoredKeyIsReadBackAndOtherSettingsStay) {
    WriteBytes("config.ini", "[Other]\nx=1\n");
    StoreKey(u"K3y-\u94A5");
    EXPECT_EQ(ReadBytes("config.ini"), "[Other]\nx=1\n\n[Info]\nkey=K3y-\xE9\x92\xA5\n");

    WCHAR buffer[kStoredKeySize];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    ReadStoredKey(buffer);
    EXPECT_EQ(std::u16string(buffer), u"K3y-\u94A5");
    // "K3y-" and the one further character fill units 0 to 4, so every unit from 5 on must have
    // been cleared of its 'x'.
    for (std::size_t i = 5; i < kStoredKeySize; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

// A directory named config.ini makes every write fail. StoreKey returns nothing, so the test can
// only check that neither call, the null one included, removes the directory or crashes.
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

// Makes gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const RememberCase& c, std::ostream* os) { *os << c.name; }

class RememberKeyTest : public TempDirTest, public ::testing::WithParamInterface<RememberCase> {};

// Starting from a stored "BEFORE" lets the empty case show that RememberKey keeps the old key
// rather than clearing it.
TEST_P(RememberKeyTest, StoresTheKeyUnlessEmpty) {
    StoreKey(u"BEFORE");
    RememberKey(GetParam().used);
    EXPECT_EQ(StoredKey(), GetParam().storedAfter);
}

// The lambda names each instance after its case, so the name field also serves as the test name.
INSTANTIATE_TEST_SUITE_P(Keys, RememberKeyTest,
                         ::testing::Values(RememberCase{"EmptyKeepsTheStoredOne", u"", u"BEFORE"},
                                           RememberCase{"NewReplacesTheStoredOne", u"K3y-\u94A5",
                                                        u"K3y-\u94A5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The service address beside the key: same file, same atomic write.

struct stat StatOf(const char* path) {
    // The struct is zero-initialised, so a failed stat yields zeros after the failure has been
    // recorded.
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0) << path;
    return st;
}

// The mode is set to 0600 and the inode is noted before the store, so the checks after it can tell
// that a new file took the old one's place with the same owner-only mode.
TEST_F(SettingsTest, EndpointIsStoredBesideTheKeyWhichStaysUntouched) {
    StoreKey(u"K3y-\u94A5");
    ASSERT_EQ(::chmod("config.ini", 0600), 0);
    const struct stat before = StatOf("config.ini");
    ASSERT_TRUE(StoreEndpoint(u"https://kovra.shop.example/info.asmx"));
    EXPECT_EQ(ReadBytes("config.ini"),
              "[Info]\nkey=K3y-\xE9\x92\xA5\nendpoint=https://kovra.shop.example/info.asmx\n");
    EXPECT_EQ(StoredEndpoint(), u"https://kovra.shop.example/info.asmx");
    EXPECT_EQ(StoredKey(), u"K3y-\u94A5");
    const struct stat after = StatOf("config.ini");
    // Masking with 07777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    // Replaced by a rename, never rewritten in place: a reader sees the old
    // file or the new one.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The key's later writes keep the address.
    StoreKey(u"OTHER");
    EXPECT_EQ(StoredEndpoint(), u"https://kovra.shop.example/info.asmx");
    // Nothing but the file is left behind.
    std::size_t files = 0;
    // The walk counts every entry in the fixture's directory, so a temporary file left over from
    // the atomic write would fail the count of one.
    for (const auto& entry : std::filesystem::directory_iterator(Dir())) {
        EXPECT_EQ(entry.path().filename(), "config.ini");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SettingsTest, AFirstEndpointMakesAnOwnerOnlyFile) {
    ASSERT_TRUE(StoreEndpoint(u"http://10.0.0.5:22689/info.asmx"));
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nendpoint=http://10.0.0.5:22689/info.asmx\n");
    EXPECT_EQ(StatOf("config.ini").st_mode & 07777, 0600u);
    EXPECT_EQ(StoredKey(), u"");
}

// Only the endpoint line goes, and the section stays because the key is still in it. A second
// store with no file shows that removing an absent entry writes nothing.
TEST_F(SettingsTest, AnEmptyEndpointRemovesTheEntryAndNothingElse) {
    WriteBytes("config.ini", "[Info]\nkey=KEY\nendpoint=http://a.example/\n");
    ASSERT_TRUE(StoreEndpoint(u""));
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nkey=KEY\n");
    EXPECT_EQ(StoredEndpoint(), u"");
    // With no file, nothing is created.
    std::filesystem::remove("config.ini");
    ASSERT_TRUE(StoreEndpoint(u""));
    EXPECT_FALSE(std::filesystem::exists("config.ini"));
}

// Unlike StoreKey, StoreEndpoint reports failure by returning false. The read afterwards finds
// nothing because config.ini is a directory.
TEST_F(SettingsTest, AFailedEndpointStoreSaysSoAndChangesNothing) {
    std::filesystem::create_directory("config.ini");
    EXPECT_FALSE(StoreEndpoint(u"http://a.example/"));
    EXPECT_TRUE(std::filesystem::is_directory("config.ini"));
    EXPECT_EQ(StoredEndpoint(), u"");
}

// The address is 17 + 3000 = 3017 bytes. The test expects the read to fill the buffer to its full
// size rather than stop at the last length that would be accepted.
TEST_F(SettingsTest, ALongStoredEndpointArrivesTooLongToPass) {
    const std::string address = "http://a.example/" + std::string(3000, 'x');
    WriteBytes("config.ini", "[Info]\nendpoint=" + address + "\n");
    // One unit more than the longest address accepted: never cut to one
    // that would pass.
    EXPECT_EQ(StoredEndpoint().size(), kStoredEndpointSize - 1);
}

}  // namespace
