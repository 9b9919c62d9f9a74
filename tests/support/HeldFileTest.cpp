// SPDX-License-Identifier: GPL-3.0-or-later
// A file judged by its name, never through what a link leads to, and the
// history's owner-only file made only where nothing stands.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>

#include "File.h"
#include "TempDirTest.h"

namespace {

namespace fs = std::filesystem;

// The ofstream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the next step.
void Put(const char* name, const char* bytes) { std::ofstream(name, std::ios::binary) << bytes; }

// One kind of entry that make places at "f", with the facts HeldFile must report for it: regular
// file, link count and whether others may use it.
struct FactsCase {
    const char* name;
    std::function<void()> make;  // puts something at "f"
    bool regular;
    unsigned long links;
    bool othersMayUse;
};

class HeldFileTest : public TempDirTest, public ::testing::WithParamInterface<FactsCase> {};

TEST_P(HeldFileTest, JudgesTheNameItself) {
    const FactsCase& c = GetParam();
    c.make();
    // HeldFile opens the name; error() is empty on success, and Facts returns an empty error once
    // it has filled the struct.
    const kovra::os::HeldFile held("f");
    ASSERT_FALSE(held.error()) << held.error().message();
    kovra::os::FileFacts facts;
    ASSERT_FALSE(held.Facts(facts));
    EXPECT_EQ(facts.regular, c.regular);
    EXPECT_EQ(facts.links, c.links);
    EXPECT_EQ(facts.othersMayUse, c.othersMayUse);
    // Every row's entry was made by this process, so ours holds in every case.
    EXPECT_TRUE(facts.ours);
    // The name, looked at again, is the same file.
    kovra::os::FileFacts again;
    // FactsOf reads the name afresh; SameFile matches it against the facts from the held file.
    ASSERT_FALSE(kovra::os::FactsOf("f", again));
    EXPECT_TRUE(again.SameFile(facts));
}

INSTANTIATE_TEST_SUITE_P(Places, HeldFileTest,
                         ::testing::Values(FactsCase{"OwnerOnlyFile",
                                                     [] {
                                                         Put("f", "x");
                                                         fs::permissions("f", fs::perms(0600));
                                                     },
                                                     true, 1, false},
                                           FactsCase{"FileOthersMayRead",
                                                     [] {
                                                         Put("f", "x");
                                                         fs::permissions("f", fs::perms(0644));
                                                     },
                                                     true, 1, true},
                                           FactsCase{"HardLinked",
                                                     [] {
                                                         // A hard link is a second name for the same file, so
                                                         // the link count is 2.
                                                         Put("g", "x");
                                                         fs::permissions("g", fs::perms(0600));
                                                         fs::create_hard_link("g", "f");
                                                     },
                                                     true, 2, false},
                                           // A link to a regular file is a link, not the file.
                                           FactsCase{"LinkToAFile",
                                                     [] {
                                                         Put("g", "x");
                                                         // On Linux a symbolic link's own mode is 0777, hence
                                                         // othersMayUse is expected true while the link, not
                                                         // its target, is judged.
                                                         fs::create_symlink("g", "f");
                                                     },
                                                     false, 1, true},
                                           FactsCase{"Fifo",
                                                     [] { ASSERT_EQ(::mkfifo("f", 0600), 0); },
                                                     false, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

using OwnerOnlyFileTest = TempDirTest;

// Made 0600 whatever the umask where nothing is; refused where anything
// is, a dangling link included, which is left leading nowhere.
TEST_F(OwnerOnlyFileTest, MadeOnlyWhereNothingStands) {
    // With a umask of 0 the file would get whatever mode the creator asks for, so 0600 shows the
    // mode is set explicitly.
    const mode_t mask = ::umask(0);
    EXPECT_FALSE(kovra::os::CreateOwnerOnlyFile("new"));
    ::umask(mask);
    EXPECT_EQ(fs::status("new").permissions(), fs::perms(0600));
    fs::create_symlink("nowhere", "dangling");
    // A dangling link counts as something standing there: creation is refused and its target is
    // never made.
    EXPECT_EQ(kovra::os::CreateOwnerOnlyFile("dangling"), std::errc::file_exists);
    EXPECT_FALSE(fs::exists("nowhere"));
    EXPECT_EQ(kovra::os::CreateOwnerOnlyFile("new"), std::errc::file_exists);
    // A missing name is reported through error() as no_such_file_or_directory.
    const kovra::os::HeldFile missing("missing");
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Narrowed only while the name still holds the file that was judged.
TEST_F(OwnerOnlyFileTest, NarrowedOnlyIfStillTheSameFile) {
    // Two distinct 0644 files; narrowing "f" with the facts of "other" must change nothing because
    // they describe a different file, while its own facts narrow it to 0600.
    WriteBytes("f", "x");
    fs::permissions("f", fs::perms(0644));
    kovra::os::FileFacts judged;
    ASSERT_FALSE(kovra::os::FactsOf("f", judged));
    WriteBytes("other", "y");
    fs::permissions("other", fs::perms(0644));
    kovra::os::FileFacts otherFacts;
    ASSERT_FALSE(kovra::os::FactsOf("other", otherFacts));
    kovra::os::NarrowToOwner("f", otherFacts);
    EXPECT_EQ(fs::status("f").permissions(), fs::perms(0644));
    kovra::os::NarrowToOwner("f", judged);
    EXPECT_EQ(fs::status("f").permissions(), fs::perms(0600));
}

}  // namespace
