// SPDX-License-Identifier: GPL-3.0-or-later
// 保存结果 makes a new file by the rule of --output: readable by its owner
// alone once a key was used in the window (the answers are the key
// owner's), the usual mode otherwise; a replaced file keeps its own.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

struct ModeCase {
    const char* name;
    std::u16string key;                // in the key field for the lookup
    std::optional<unsigned> existing;  // the mode of a file already there
    unsigned expected;
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class SavedFileModeTest : public QueryDialogTest, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override { m_mask = ::umask(022); }
    void TearDown() override {
        ::umask(m_mask);
        QueryDialogTest::TearDown();
    }
    mode_t m_mask = 0;
};

TEST_P(SavedFileModeTest, FollowsTheRuleOfOutput) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("型号: iPhone 6")));
    AimAt(server.url());
    const std::filesystem::path file = m_dir / "saved.txt";
    if (GetParam().existing) {
        std::ofstream(file) << "an older file\n";
        ASSERT_EQ(::chmod(file.c_str(), *GetParam().existing), 0);
    }
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        Retype(GetDlgItem(h, IDC_KEY_EDIT), GetParam().key);
        Retype(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        Click(GetDlgItem(h, IDOK));
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_SAVE, 0);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    ASSERT_EQ(server.connections(), 1U);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, GetParam().expected);
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "\xE5\x9E\x8B\xE5\x8F\xB7: iPhone 6");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedFileModeTest,
    ::testing::Values(ModeCase{"NewAfterAFreeLookup", u"", std::nullopt, 0644},
                      ModeCase{"NewAfterAPaidLookup", u"KOVRA-DEMO-KEY", std::nullopt, 0600},
                      ModeCase{"ReplacedAfterAPaidLookup", u"KOVRA-DEMO-KEY", 0644u, 0644}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovra::test
