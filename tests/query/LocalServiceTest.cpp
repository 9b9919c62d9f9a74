// SPDX-License-Identifier: GPL-3.0-or-later
// The whole lookup against the real kovra-server: started on a free
// loopback port with a fresh database, a free lookup and a paid one with the
// demo key, typed into the dialog and sent with Enter.
#include "DialogTesting.h"
#include "KovraDlg.h"
#include "QueryTestSupport.h"
#include "ServerProcess.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

TEST_F(QueryDialogTest, FreeAndPaidLookupThroughTheLocalService) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    AimAt(service.Endpoint());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        PressKey(h, VK_RETURN);
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"KOVRA-DEMO-KEY");
        PressKey(h, VK_RETURN);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_TRUE(boxes.Calls().empty()) << "a warning came up; the service's log:\n"
                                       << service.Log();

    const std::u16string free =
        u"IMEI: 353325060000001\r\n"
        u"型号: iPhone 6 (A1586)\r\n"
        u"类型分配码 (TAC): 35332506\r\n"
        u"校验位: 正确\r\n"
        u"提示: 填入查询密钥可查询购买日期、保修和激活锁状态\r\n\r\n\r\n";
    const std::u16string paid =
        u"IMEI: 353325060000001\r\n"
        u"型号: iPhone 6 (A1586)\r\n"
        u"类型分配码 (TAC): 35332506\r\n"
        u"校验位: 正确\r\n"
        u"登记型号: iPhone 6 (A1586)\r\n"
        u"购买日期: 2015-01-20\r\n"
        u"购买国家: 中国\r\n"
        u"保修状态: 已过保修期\r\n"
        u"激活锁: 开启\r\n"
        u"剩余查询次数: 99\r\n\r\n\r\n";
    EXPECT_EQ(shown, free + paid);
    EXPECT_EQ(StoredKey(), std::string("KOVRA-DEMO-KEY"));
}

}  // namespace
}  // namespace kovra::test
