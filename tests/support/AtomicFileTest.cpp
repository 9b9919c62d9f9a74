// SPDX-License-Identifier: GPL-3.0-or-later
// The one atomic writer's rules, each against the file system as it is
// left: what stands in the file's place, the permissions a file ends with,
// and that nothing but the old or the new file is ever there.
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "TempDirTest.h"

namespace {

namespace fs = std::filesystem;
using kovra::os::ReplaceRules;
using Link = ReplaceRules::Link;

mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// What the folder holds besides the expected names: a temporary file left
// behind shows here.
std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct LinkCase {
    const char* name;
    Link link;
    bool dangling;
    std::errc refused;  // std::errc{} when the write goes through
    bool linkStays;     // config.ini is still a link afterwards
    const char* targetAfter;
    const char* fileAfter;  // what reading config.ini gives
};

class AtomicFileLinkTest : public TempDirTest, public ::testing::WithParamInterface<LinkCase> {};

// A link planted in the file's place is replaced, followed or refused as
// the rules say; a dangling one never makes a file where it points.
TEST_P(AtomicFileLinkTest, PlantedLink) {
    const LinkCase& c = GetParam();
    fs::create_directory("real");
    if (!c.dangling) WriteBytes("real/target", "old");
    fs::create_symlink("real/target", "config.ini");

    ReplaceRules rules;
    rules.link = c.link;
    const std::error_code error = kovra::os::ReplaceFileAtomically("config.ini", "new", rules);
    if (c.refused == std::errc{})
        EXPECT_FALSE(error) << error.message();
    else
        EXPECT_EQ(error, std::make_error_code(c.refused)) << error.message();
    EXPECT_EQ(fs::is_symlink("config.ini"), c.linkStays);
    if (c.dangling) {
        EXPECT_FALSE(fs::exists("real/target"));
    } else {
        EXPECT_EQ(ReadBytes("real/target"), c.targetAfter);
        EXPECT_EQ(ReadBytes("config.ini"), c.fileAfter);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"config.ini", "real"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AtomicFileLinkTest,
    ::testing::Values(
        LinkCase{"RefusedIsLeftAlone", Link::Refuse, false,
                 std::errc::too_many_symbolic_link_levels, true, "old", "old"},
        LinkCase{"FollowedReplacesTheTarget", Link::Follow, false, std::errc{}, true, "new", "new"},
        LinkCase{"FollowedDanglingIsRefused", Link::Follow, true,
                 std::errc::no_such_file_or_directory, true, "", ""},
        LinkCase{"ReplacedBecomesAFile", Link::Replace, false, std::errc{}, false, "old", "new"},
        LinkCase{"RefusedDanglingMakesNothing", Link::Refuse, true,
                 std::errc::too_many_symbolic_link_levels, true, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModeCase {
    const char* name;
    std::optional<mode_t> before;  // none: a new file
    bool newFileOwnerOnly;
    bool narrowToOwner;
    mode_t after;
};

class AtomicFileModeTest : public TempDirTest, public ::testing::WithParamInterface<ModeCase> {};

// A replaced file keeps its mode or is narrowed to its owner's; a new one
// gets the usual mode or the owner's alone, whatever the umask.
TEST_P(AtomicFileModeTest, Mode) {
    const ModeCase& c = GetParam();
    if (c.before) {
        WriteBytes("out.txt", "old");
        fs::permissions("out.txt", fs::perms(*c.before));
    }
    const mode_t previous = ::umask(022);
    ReplaceRules rules;
    rules.newFileOwnerOnly = c.newFileOwnerOnly;
    rules.narrowToOwner = c.narrowToOwner;
    const std::error_code error = kovra::os::ReplaceFileAtomically("out.txt", "new", rules);
    ::umask(previous);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(ReadBytes("out.txt"), "new");
    EXPECT_EQ(ModeOf("out.txt"), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AtomicFileModeTest,
    ::testing::Values(ModeCase{"NewUsual", std::nullopt, false, false, 0644},
                      ModeCase{"NewOwnerOnly", std::nullopt, true, false, 0600},
                      ModeCase{"ReplacedKeepsItsMode", 0640, true, false, 0640},
                      ModeCase{"NarrowedDropsGroupAndOthers", 0664, false, true, 0600},
                      ModeCase{"NarrowedKeepsAStricterOne", 0200, false, true, 0200}),
    [](const auto& info) { return std::string(info.param.name); });

using AtomicFileTest = TempDirTest;

// Until it is committed the old file is all a reader sees, and an
// abandoned write (a signal, a failed run) leaves it and nothing else.
TEST_F(AtomicFileTest, AbandonedWriteLeavesTheOldFileAlone) {
    WriteBytes("out.txt", "old");
    {
        kovra::os::AtomicFileWriter writer;
        ASSERT_FALSE(writer.Open("out.txt", {}));
        ASSERT_FALSE(writer.Write("new, half"));
        EXPECT_TRUE(fs::exists(writer.TemporaryPath()));
        EXPECT_EQ(writer.TemporaryPath().parent_path(), fs::path("."));
        EXPECT_EQ(ReadBytes("out.txt"), "old");
    }
    EXPECT_EQ(ReadBytes("out.txt"), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"});
}

// What is not a regular file is refused, and a read-only file too where
// the rules say so; the place is left as it was.
TEST_F(AtomicFileTest, RefusedPlacesAreLeftAsTheyWere) {
    fs::create_directory("folder");
    EXPECT_EQ(kovra::os::ReplaceFileAtomically("folder", "x", {}),
              std::make_error_code(std::errc::is_a_directory));
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    EXPECT_EQ(kovra::os::ReplaceFileAtomically("pipe", "x", {}),
              std::make_error_code(std::errc::invalid_argument));
    WriteBytes("locked", "old");
    fs::permissions("locked", fs::perms(0444));
    ReplaceRules readOnly;
    readOnly.refuseReadOnly = true;
    EXPECT_EQ(kovra::os::ReplaceFileAtomically("locked", "new", readOnly),
              std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(ReadBytes("locked"), "old");
    EXPECT_TRUE(fs::is_fifo("pipe"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"folder", "locked", "pipe"}));
}

// A folder that is not there fails before anything is written.
TEST_F(AtomicFileTest, MissingFolderSaysSo) {
    EXPECT_EQ(kovra::os::ReplaceFileAtomically("none/out.txt", "x", {}),
              std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(Names().empty());
}

}  // namespace
