// SPDX-License-Identifier: GPL-3.0-or-later
#include "Profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDirTest.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A Windows-style relative path; DotBackslashResolvesAgainstCurrentDirectory shows it resolves
// against the current directory.
constexpr LPCWSTR kFile = u".\\config.ini";

class ProfileTest : public TempDirTest {
protected:
    // Reads with a 15-unit buffer, as the dialog does.
    static std::u16string Read(LPCWSTR section, LPCWSTR key, LPCWSTR file = kFile,
                               LPCWSTR dflt = u"<default>", DWORD size = 15) {
        // The buffer is filled with '#' so a missing terminator shows; only size units are offered
        // to the call, so n stays below size and buffer[n] is in range for any size up to 64.
        WCHAR buffer[64];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        const DWORD n = GetPrivateProfileStringW(section, key, dflt, buffer, size, file);
        EXPECT_EQ(buffer[n], 0) << "not terminated";
        return std::u16string(buffer, n);
    }

    static BOOL Write(LPCWSTR value, LPCWSTR section = u"Info", LPCWSTR key = u"key",
                      LPCWSTR file = kFile) {
        return WritePrivateProfileStringW(section, key, value, file);
    }

    // 07777 keeps the permission bits and setuid, setgid and sticky, dropping the file type.
    static mode_t ModeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // Files in the directory other than `keep`: leftovers of a failed write.
    std::vector<std::string> OtherFiles(const std::string& keep) const {
        // Entry names other than keep, so a temporary file left by a write shows up as a nonempty
        // list.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir())) {
            if (entry.path().filename() != keep) names.push_back(entry.path().filename());
        }
        return names;
    }
};

TEST_F(ProfileTest, MissingFileGivesDefaultAndCreatesNothing) {
    WCHAR buffer[15];
    // The return is the length of what was copied without the terminator: "dflt" gives 4.
    EXPECT_EQ(GetPrivateProfileStringW(u"Info", u"key", u"dflt", buffer, 15, kFile), 4u);
    EXPECT_EQ(std::u16string(buffer), u"dflt");
    // An empty default gives an empty result, and reading a missing file creates nothing.
    EXPECT_EQ(Read(u"Info", u"key", kFile, u""), u"");
    EXPECT_FALSE(fs::exists("config.ini"));
}

struct ReadCase {
    const char* name;
    std::string content;
    std::u16string expected;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileReadCases : public ProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileReadCases, Reads) {
    // Each row stores raw bytes as the file and reads key in [Info] with the 15-unit buffer.
    WriteBytes("config.ini", GetParam().content);
    EXPECT_EQ(Read(u"Info", u"key"), GetParam().expected);
}

// Rows cover matching (ASCII case ignored, blanks trimmed, first duplicate wins), value handling
// (matching quotes stripped, later '=' kept), and encodings: a UTF-8 BOM skipped, invalid UTF-8
// replaced, a UTF-16 BOM with an odd byte count unread.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadCases,
    ::testing::Values(
        ReadCase{"Plain", "[Info]\nkey=abc\n", u"abc"},
        ReadCase{"MissingSection", "[Other]\nkey=abc\n", u"<default>"},
        ReadCase{"MissingKey", "[Info]\nkeys=abc\nke=x\n", u"<default>"},
        ReadCase{"KeyOnlyInOtherSection", "[Other]\nkey=x\n[Info]\nk=y\n[Third]\nkey=z\n",
                 u"<default>"},
        ReadCase{"KeyBeforeAnySection", "key=x\n[Info]\n", u"<default>"},
        ReadCase{"EmptyValueIsNotTheDefault", "[Info]\nkey=\n", u""},
        ReadCase{"NamesIgnoreAsciiCase", "[iNFO]\nKEY=abc\n", u"abc"},
        ReadCase{"BlanksAroundNamesAndValue", "  [ Info ]  \n\t key \t=  a b \t\n", u"a b"},
        ReadCase{"CrLfLineEnds", "[Info]\r\nkey=abc\r\n", u"abc"},
        ReadCase{"NoFinalLineEnd", "[Info]\nkey=abc", u"abc"},
        ReadCase{"FirstDuplicateKeyWins", "[Info]\nkey=first\nkey=second\n", u"first"},
        ReadCase{"FirstDuplicateSectionWins", "[Info]\nkey=first\n[Info]\nkey=second\n", u"first"},
        ReadCase{"CommentsAreNotEntries", "[Info]\n;key=no\n#key=no\nkey=yes\n", u"yes"},
        ReadCase{"MatchingQuotesRemoved", "[Info]\nkey=\" a \"\n", u" a "},
        ReadCase{"UnmatchedQuoteKept", "[Info]\nkey=\"a'\n", u"\"a'"},
        ReadCase{"EqualsInValue", "[Info]\nkey=a=b\n", u"a=b"},
        ReadCase{"Utf8Value", "[Info]\nkey=\xE4\xB8\xAD\xF0\x9F\x98\x80\n", u"\u4E2D\U0001F600"},
        ReadCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[Info]\nkey=abc\n", u"abc"},
        ReadCase{"InvalidUtf8Replaced", "[Info]\nkey=caf\xE9\n", u"caf\uFFFD"},
        ReadCase{"GarbageAroundTheEntry", "\0\xFF\xFE\x01[\n]]]\n==\n[\n[Info\nkey=abc\n"s, u"abc"},
        ReadCase{"OddLengthUtf16", "\xFF\xFE[", u"<default>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, LongValueIsCutAndTerminated) {
    WriteBytes("config.ini", "[Info]\nkey=ABCDEFGHIJKLMNOPQRST\n");
    WCHAR buffer[15];
    // Twenty letters with 15 units of room: 14 letters are copied, the 15th unit is the
    // terminator, and 14 is returned.
    EXPECT_EQ(GetPrivateProfileStringW(u"Info", u"key", u"", buffer, 15, kFile), 14u);
    EXPECT_EQ(std::u16string(buffer), u"ABCDEFGHIJKLMN");

    // Size 1 leaves room for the terminator only; the default is cut the same way, 5 units giving
    // "a lo".
    EXPECT_EQ(Read(u"Info", u"key", kFile, u"", 1), u"");
    EXPECT_EQ(Read(u"Info", u"nokey", kFile, u"a long default value", 5), u"a lo");

    // Size 0 writes nothing at all.
    buffer[0] = u'x';
    // Size 0 returns 0 and leaves even the first unit untouched.
    EXPECT_EQ(GetPrivateProfileStringW(u"Info", u"key", u"", buffer, 0, kFile), 0u);
    EXPECT_EQ(buffer[0], u'x');
}

TEST_F(ProfileTest, CutNeverSplitsASurrogatePair) {
    // 13 letters plus U+1F600 as two units make 15; 14 would fit, but the 14th would be a lone
    // high surrogate, so only the 13 letters come back.
    WriteBytes("config.ini", "[Info]\nkey=abcdefghijklm\xF0\x9F\x98\x80\n");
    EXPECT_EQ(Read(u"Info", u"key"), u"abcdefghijklm");
}

TEST_F(ProfileTest, FirstWriteCreatesTwoLinesWithOwnerOnlyMode) {
    // With a umask of 0, a mode of 0600 can only come from the write itself.
    const mode_t previous = umask(0);  // the mode must not depend on the umask
    const BOOL ok = Write(u"secret");
    umask(previous);
    ASSERT_TRUE(ok);
    // A new file holds the section header and the entry, each ending in LF, and no temporary file
    // is left beside it.
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nkey=secret\n");
    EXPECT_EQ(ModeOf("config.ini"), 0600u);
    EXPECT_EQ(Read(u"Info", u"key"), u"secret");
    EXPECT_EQ(OtherFiles("config.ini"), std::vector<std::string>{});
}

TEST_F(ProfileTest, RewriteDropsLooseModeAndKeepsStricterOne) {
    WriteBytes("config.ini", "[Info]\nkey=old\n");
    // A mode that lets others in, 0664 here, is replaced by 0600 on rewrite.
    fs::permissions("config.ini", fs::perms(0664));
    ASSERT_TRUE(Write(u"new"));
    EXPECT_EQ(ModeOf("config.ini"), 0600u);

    // Owner write only is stricter than 0600: root, who can read it, keeps
    // it; anyone else cannot read it and so must not replace it.
    fs::permissions("config.ini", fs::perms(0200));
    // Whoever runs it, the 0200 mode survives; only root, who can still read the file, gets the
    // write through, and anyone else keeps the old value.
    const BOOL ok = Write(u"newer");
    EXPECT_EQ(ModeOf("config.ini"), 0200u);
    // Restored so the Read below can open the file.
    fs::permissions("config.ini", fs::perms(0600));
    if (geteuid() == 0) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(Read(u"Info", u"key"), u"newer");
    } else {
        EXPECT_FALSE(ok);
        EXPECT_EQ(Read(u"Info", u"key"), u"new");
    }
}

// One row: the file before storing key=new in [Info], and the exact bytes expected after.
struct WriteCase {
    const char* name;
    std::string before;
    std::string after;  // after storing key=new in [Info]
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileWriteCases : public ProfileTest, public ::testing::WithParamInterface<WriteCase> {};

// The whole file is compared byte for byte, so any other line, spacing or line end the write
// touched would fail.
TEST_P(ProfileWriteCases, KeepsEverythingElse) {
    WriteBytes("config.ini", GetParam().before);
    ASSERT_TRUE(Write(u"new"));
    EXPECT_EQ(ReadBytes("config.ini"), GetParam().after);
    EXPECT_EQ(Read(u"Info", u"key"), u"new");
}

// Rows cover replacement in place keeping the key's spelling and indentation but not the old
// value's trailing blanks, a new key placed after the section's last entry and before its blank
// line, CRLF and a UTF-8 BOM kept, and bytes elsewhere kept even when not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteCases,
    ::testing::Values(
        WriteCase{"ReplacesInPlace",
                  "; top comment\n\n[Other]\nkey=o\n\n[Info]\nfoo=1\nkey=old\n# note\nbar=2\n\n"
                  "[Last]\nx=y\n",
                  "; top comment\n\n[Other]\nkey=o\n\n[Info]\nfoo=1\nkey=new\n# note\nbar=2\n\n"
                  "[Last]\nx=y\n"},
        WriteCase{"KeepsSpellingAndSpacingOfTheEntry", "[INFO]\n  Key =  old  \n",
                  "[INFO]\n  Key =  new\n"},
        WriteCase{"ReplacesOnlyFirstDuplicate", "[Info]\nkey=a\nkey=b\n",
                  "[Info]\nkey=new\nkey=b\n"},
        WriteCase{"AddsKeyAfterLastEntryOfSection", "[Info]\nfoo=1\n\n[Other]\nx=1\n",
                  "[Info]\nfoo=1\nkey=new\n\n[Other]\nx=1\n"},
        WriteCase{"AddsKeyToHeaderWithoutLineEnd", "[Info]", "[Info]\nkey=new\n"},
        // A missing section goes at the end, after one blank line.
        WriteCase{"AppendsMissingSection", "[Other]\nx=1\n", "[Other]\nx=1\n\n[Info]\nkey=new\n"},
        WriteCase{"AppendsAfterExistingBlankLine", "[Other]\nx=1\n\n",
                  "[Other]\nx=1\n\n[Info]\nkey=new\n"},
        WriteCase{"AppendsAfterTextWithoutLineEnd", "x=1", "x=1\n\n[Info]\nkey=new\n"},
        WriteCase{"EmptyFile", "", "[Info]\nkey=new\n"},
        WriteCase{"KeepsCrLfLineEnds", "[Info]\r\nfoo=1\r\n", "[Info]\r\nfoo=1\r\nkey=new\r\n"},
        WriteCase{"KeepsUtf8ByteOrderMark", "\xEF\xBB\xBF[Info]\nkey=old\n",
                  "\xEF\xBB\xBF[Info]\nkey=new\n"},
        WriteCase{"KeepsBytesThatAreNotUtf8", "[Other]\nname=caf\xE9\n",
                  "[Other]\nname=caf\xE9\n\n[Info]\nkey=new\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values that reading would trim or unquote are written quoted, so every
// value reads back as it was stored.
TEST_F(ProfileTest, ValuesRoundTripFaithfully) {
    // Values with edge blanks, quotes, separators and non-ASCII text; each is read back with 64
    // units so nothing is cut.
    const std::u16string values[] = {u"plain",      u" leading",    u"trailing\t", u"\"quoted\"",
                                     u"'single'",   u"\"",          u"a=b;c#d",    u"\u94A5\u5319",
                                     u"\U0001F600", u"\u00E9\u00E8"};
    for (const std::u16string& value : values) {
        ASSERT_TRUE(Write(value.c_str()));
        EXPECT_EQ(Read(u"Info", u"key", kFile, u"", 64), value);
    }
    // The last value, "éè", needs no quoting and is stored as plain UTF-8, whereas " x" with its
    // leading blank is quoted.
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nkey=\xC3\xA9\xC3\xA8\n");
    ASSERT_TRUE(Write(u" x"));
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nkey=\" x\"\n");
}

TEST_F(ProfileTest, CjkNamesAndValueRoundTrip) {
    // Arguments go value, section, key; all three are stored as UTF-8.
    ASSERT_TRUE(Write(u"\u6536\u8D39\u67E5\u8BE2", u"\u8BBE\u7F6E", u"\u5BC6\u94A5"));
    EXPECT_EQ(Read(u"\u8BBE\u7F6E", u"\u5BC6\u94A5"), u"\u6536\u8D39\u67E5\u8BE2");
    EXPECT_EQ(ReadBytes("config.ini"),
              "[\xE8\xAE\xBE\xE7\xBD\xAE]\n\xE5\xAF\x86\xE9\x92\xA5="
              "\xE6\x94\xB6\xE8\xB4\xB9\xE6\x9F\xA5\xE8\xAF\xA2\n");
}

TEST_F(ProfileTest, Utf16FileIsReadAndWrittenAsUtf16) {
    // Builds UTF-16LE bytes: the FF FE mark, then each unit low byte first.
    auto utf16le = [](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t u : text) {
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        return bytes;
    };
    WriteBytes("config.ini", utf16le(u"; \u6CE8\r\n[Info]\r\nkey=\u4E2D\u6587\r\n"));
    EXPECT_EQ(Read(u"Info", u"key"), u"\u4E2D\u6587");

    ASSERT_TRUE(Write(u"\u65B0\U0001F600"));
    // A file that began as UTF-16 stays UTF-16 with its CRLF line ends and comment, and U+1F600 is
    // written as two units.
    EXPECT_EQ(ReadBytes("config.ini"), utf16le(u"; \u6CE8\r\n[Info]\r\nkey=\u65B0\U0001F600\r\n"));
    EXPECT_EQ(Read(u"Info", u"key"), u"\u65B0\U0001F600");
}

// ".\\" is taken relative to the current directory at the time of the call, so moving into "sub"
// writes "sub/config.ini".
TEST_F(ProfileTest, DotBackslashResolvesAgainstCurrentDirectory) {
    fs::create_directory("sub");
    fs::current_path("sub");
    ASSERT_TRUE(Write(u"here"));
    fs::current_path(Dir());
    EXPECT_TRUE(fs::exists("sub/config.ini"));
    EXPECT_FALSE(fs::exists("config.ini"));
    EXPECT_EQ(Read(u"Info", u"key", u".\\sub\\config.ini"), u"here");
    // Backslashes are read as separators with or without the leading ".\\".
    EXPECT_EQ(Read(u"Info", u"key", u"sub\\config.ini"), u"here");
}

TEST_F(ProfileTest, NullValueRemovesKeyAndNullKeyRemovesSection) {
    WriteBytes("config.ini", "[Info]\nkey=a\nother=b\n\n[Next]\nx=1\n");
    // A null value removes the entry; the key is matched ignoring case, as "KEY" finds "key".
    ASSERT_TRUE(WritePrivateProfileStringW(u"Info", u"KEY", nullptr, kFile));
    EXPECT_EQ(ReadBytes("config.ini"), "[Info]\nother=b\n\n[Next]\nx=1\n");
    // A null key removes the whole section, its trailing blank line included; "info" matches
    // "[Info]".
    ASSERT_TRUE(WritePrivateProfileStringW(u"info", nullptr, nullptr, kFile));
    EXPECT_EQ(ReadBytes("config.ini"), "[Next]\nx=1\n");
    // Removing what is not there changes nothing and creates no file.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Info", nullptr, nullptr, u".\\none.ini"));
    EXPECT_FALSE(fs::exists("none.ini"));
}

// A line break in a name or value would write lines of its own into the file.
TEST_F(ProfileTest, RefusesNamesAndValuesThatBreakTheFormat) {
    // Each call fails: a LF or CR in the value, ']' in the section, '=' in the key, an empty key,
    // a null section; the file is compared afterwards to show nothing was written.
    const std::string before = "[Info]\nkey=old\n";
    WriteBytes("config.ini", before);
    EXPECT_FALSE(Write(u"a\n[Evil]\nx=1"));
    EXPECT_FALSE(Write(u"a\rb"));
    EXPECT_FALSE(Write(u"v", u"In]fo"));
    EXPECT_FALSE(Write(u"v", u"Info", u"k=ey"));
    EXPECT_FALSE(Write(u"v", u"Info", u""));
    EXPECT_FALSE(Write(u"v", nullptr));
    EXPECT_EQ(ReadBytes("config.ini"), before);
}

TEST_F(ProfileTest, FailedWriteLeavesOldFileWhole) {
    // A full disk, forced by a file-size limit that binds root as well.
    const std::string before = "[Other]\nkeep=me\n\n[Info]\nkey=old\n";
    WriteBytes("config.ini", before);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so exceeding the limit makes the write fail instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The rewritten file would be larger than 16 bytes, so the write cannot complete.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const BOOL ok = Write(u"a value that no longer fits");
    // The limit and handler are restored before any check, so later file work in this process is
    // not capped.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadBytes("config.ini"), before);
    // The old file is intact and no temporary file is left.
    EXPECT_EQ(OtherFiles("config.ini"), std::vector<std::string>{}) << "temporary file left";
}

TEST_F(ProfileTest, ReadOnlyFileIsNotReplaced) {
    const std::string before = "[Info]\nkey=frozen\n";
    WriteBytes("config.ini", before);
    // Expected to fail for every user, root included, since nothing here depends on geteuid;
    // content and mode 0400 stay.
    fs::permissions("config.ini", fs::perms(0400));
    EXPECT_FALSE(Write(u"new"));
    EXPECT_EQ(ReadBytes("config.ini"), before);
    EXPECT_EQ(ModeOf("config.ini"), 0400u);
}

TEST_F(ProfileTest, ReadOnlyDirectoryFailsQuietly) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    WriteBytes("config.ini", "[Info]\nkey=old\n");
    // The directory is made read-only after the file exists, and put back to 0700 before reading
    // so the test can clean up.
    fs::permissions(Dir(), fs::perms(0500));
    EXPECT_FALSE(Write(u"new"));
    fs::permissions(Dir(), fs::perms(0700));
    EXPECT_EQ(Read(u"Info", u"key"), u"old");
}

TEST_F(ProfileTest, SomethingElseInPlaceOfTheFileIsLeftAlone) {
    // A directory at the name gives the default on read, refuses the write and is still a
    // directory afterwards.
    fs::create_directory("config.ini");
    EXPECT_EQ(Read(u"Info", u"key"), u"<default>");
    EXPECT_FALSE(Write(u"new"));
    EXPECT_TRUE(fs::is_directory("config.ini"));

    // A FIFO must neither hang a read nor be replaced.
    ASSERT_EQ(mkfifo("pipe.ini", 0600), 0);
    // Reading the FIFO must return the default rather than block waiting for a writer.
    EXPECT_EQ(Read(u"Info", u"key", u".\\pipe.ini"), u"<default>");
    EXPECT_FALSE(Write(u"new", u"Info", u"key", u".\\pipe.ini"));
    EXPECT_TRUE(fs::is_fifo("pipe.ini"));
}

TEST_F(ProfileTest, OversizedFileIsNotReadOrReplaced) {
    // Just over 5 MiB, with the entry at the start: reading gives the default anyway and writing
    // is refused, so the size cap lies below this size.
    const std::string huge = "[Info]\nkey=abc\n" + std::string(5 * 1024 * 1024, ';');
    WriteBytes("config.ini", huge);
    EXPECT_EQ(Read(u"Info", u"key"), u"<default>");
    EXPECT_FALSE(Write(u"new"));
    EXPECT_EQ(fs::file_size("config.ini"), huge.size());
}

// A link is followed, so it keeps pointing at the real settings; a dangling
// one is refused rather than creating a file wherever it points.
TEST_F(ProfileTest, SymlinkIsFollowedAndKept) {
    fs::create_directory("real");
    WriteBytes("real/settings.ini", "[Info]\nkey=old\n");
    fs::create_symlink("real/settings.ini", "config.ini");
    EXPECT_EQ(Read(u"Info", u"key"), u"old");
    // The write goes to the target and the name stays a symbolic link.
    ASSERT_TRUE(Write(u"new"));
    EXPECT_TRUE(fs::is_symlink("config.ini"));
    EXPECT_EQ(ReadBytes("real/settings.ini"), "[Info]\nkey=new\n");

    fs::create_symlink("real/missing.ini", "dangling.ini");
    // A dangling link reads as missing and refuses the write, so no file appears at the target.
    EXPECT_EQ(Read(u"Info", u"key", u".\\dangling.ini"), u"<default>");
    EXPECT_FALSE(Write(u"new", u"Info", u"key", u".\\dangling.ini"));
    EXPECT_FALSE(fs::exists("real/missing.ini"));
}

}  // namespace
