// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the result box over an older file: its permissions kept, and a
// write that fails midway (a file size limit) leaving it as it was. Both
// are judged through POSIX (file modes, RLIMIT_FSIZE), so Linux only.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

std::string ReadFile(const std::filesystem::path& path) {
    // Reads in binary so the exact bytes come back, with no line-ending translation.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    // Truncates any older content, so the file holds exactly these bytes.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(QueryDialogTest, SaveWritesTheBoxAsUtf8WithLfBreaks) {
    const std::filesystem::path file = m_dir / "saved.txt";
    // Sets a mode that the later check expects the save to keep.
    WriteFile(file, "an older file\n");
    ::chmod(file.c_str(), 0640);
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        // Mixes CRLF pairs, a lone CR, a lone LF and a character outside the BMP, so the
        // conversion of each can be checked.
        SetWindowTextW(GetDlgItem(h, IDC_RESULT_EDIT),
                       u"型号: iPhone 6\r\n\r\n\r\nlone CR\rlone LF\n\U0001F600 end");
        RightClick(h, POINT{2, 2});
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        ASSERT_TRUE(ChoosePopupMenuEntry(ID_SYS_SAVE));
        // Waits until the file dialog has been used before closing, so the save has taken place.
        ASSERT_TRUE(WaitUntil([&] { return !files.Calls().empty(); }));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    ASSERT_EQ(files.Calls().size(), 1U);
    // open false means the dialog was asked as a save dialog, not an open dialog.
    EXPECT_FALSE(files.Calls()[0].open);
    EXPECT_EQ(files.Calls()[0].defaultExtension, u"txt");
    // Each kind of break becomes one LF, so three CRLFs give three LFs. The surrogate pair is
    // written as one four-byte UTF-8 sequence.
    EXPECT_EQ(ReadFile(file),
              "\xE5\x9E\x8B\xE5\x8F\xB7: iPhone 6\n\n\nlone CR\nlone LF\n\xF0\x9F\x98\x80 end");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The 0777 mask keeps only the permission bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640U) << "a replaced file keeps its permissions";
    // Only saved.txt may remain; a temporary file written beside it would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

TEST_F(QueryDialogTest, FailedSaveLeavesTheFileAsItWasAndSaysWhy) {
    const std::filesystem::path file = m_dir / "saved.txt";
    WriteFile(file, "an older file\n");
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    // The disk takes no more than 8 bytes a file: the write fails midway,
    // even for root.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit shrinks, so the process can restore it afterwards; the 30-byte text
    // cannot fit in 8 bytes.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        SetWindowTextW(GetDlgItem(h, IDC_RESULT_EDIT), u"a text longer than eight bytes");
        // Sends the save command directly, without opening the popup menu.
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_SAVE, 0);
        PressKey(h, VK_ESCAPE);
    });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, oldHandler);
    // These checks come after the limit is restored, so a failing ASSERT that returns early cannot
    // leave the 8-byte limit in place for later tests.
    ASSERT_EQ(boxes.Calls().size(), 1U);
    // rfind with position 0 tests for a prefix; the reason for the failure follows it in the
    // message.
    EXPECT_EQ(boxes.Calls()[0].text.rfind(u"无法保存查询结果：", 0), 0U);
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING | MB_OK);
    EXPECT_EQ(ReadFile(file), "an older file\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left";
}

}  // namespace
}  // namespace kovra::test
