// SPDX-License-Identifier: GPL-3.0-or-later
// The service address as a setting, in the window: config.ini's address
// serves the dialog's lookups (a refused one is told once in the result
// box, and the default serves), --endpoint wins for one run, and the system
// menu's "服务地址" dialog tests an address with one free lookup and stores
// it only on 确定, after which the lookups go there.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "CommandLine.h"
#include "DialogTesting.h"
#include "Encoding.h"
#include "EndpointDlg.h"
#include "KovraDlg.h"
#include "Lookup.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "ServerProcess.h"
#include "ServiceEndpoint.h"
#include "SqliteNumber.h"
#include "StartUp.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;
using namespace std::chrono_literals;

class EndpointSettingTest : public QueryDialogTest {
protected:
    void TearDown() override {
        // Resets the lookup timeout that the Silent connection case shortens to 300 ms, so a later
        // test does not inherit it.
        setLookupTimeoutForTesting(0ms);
        QueryDialogTest::TearDown();
    }

    // Reads config.ini in binary mode so that tests compare its exact bytes, line ends included.
    // It returns nullopt when the file cannot be opened, which tests use to show that nothing was
    // stored.
    std::optional<std::string> Config() const {
        std::ifstream in(m_dir / "config.ini", std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void LookUp(HWND h, std::u16string_view identifier = u"353325060000001") {
        // Retype replaces whatever the identifier field already holds, so the same dialog can run
        // several lookups in a row.
        Retype(GetDlgItem(h, IDC_SERIAL_EDIT), identifier);
        Click(GetDlgItem(h, IDOK));
    }
    // Runs the action in the service address dialog, opened from the
    // system menu of the main dialog h.
    static void InEndpointDialog(HWND h, std::function<void(HWND)> action) {
        // The handler is registered before the command is sent, so it is already waiting when
        // ID_SYS_ENDPOINT opens the service address dialog.
        OnNextDialog(std::move(action));
        SendMessageW(h, WM_SYSCOMMAND, ID_SYS_ENDPOINT, 0);
    }
};

// Where the window's lookups go: the option, then config.ini, then the
// default (here a test server standing in for the build's).
struct WhereCase {
    // stored adds an endpoint line to config.ini, option passes --endpoint, and name labels the
    // case in both the test name and PrintTo output.
    const char* name;
    bool stored;
    bool option;
    char expected;  // 'D'efault, 'S'etting or 'O'ption
    friend void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.name; }
};

class WindowEndpointTest : public EndpointSettingTest,
                           public ::testing::WithParamInterface<WhereCase> {};

// Each server answers with its own single letter, so the result box shows which one served. The
// connection total of 1 shows that no other server was tried.
TEST_P(WindowEndpointTest, GoesWhereTheOrderSays) {
    LoopbackHttpServer byDefault(answerWith(queryResponseAnswer("D")));
    LoopbackHttpServer bySetting(answerWith(queryResponseAnswer("S")));
    LoopbackHttpServer byOption(answerWith(queryResponseAnswer("O")));
    AimAt(byDefault.url());
    // The endpoint line is written only for cases that store a setting. Otherwise config.ini holds
    // just an empty key.
    WriteSettings("[Info]\nkey=\n" +
                  (GetParam().stored ? "endpoint=" + bySetting.url() + "\n" : std::string()));
    if (GetParam().option) {
        // The option is applied after config.ini is written, so the OptionOverSetting case checks
        // precedence and not the order of writes.
        ASSERT_EQ(RunCommandLine({"--endpoint", byOption.url()}), platform::kGoOnToWindow);
    }
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(shown, std::u16string(1, GetParam().expected) + u"\r\n\r\n\r\n");
    EXPECT_EQ(byDefault.connections() + bySetting.connections() + byOption.connections(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Order, WindowEndpointTest,
                         ::testing::Values(WhereCase{"NothingStored", false, false, 'D'},
                                           WhereCase{"SettingOverDefault", true, false, 'S'},
                                           WhereCase{"OptionOverSetting", true, true, 'O'}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every dialog reports the refused address in its own result box, with no message box, and the
// lookup still goes to the default address.
TEST_F(EndpointSettingTest, ARefusedSettingIsToldOnceAndTheDefaultServes) {
    LoopbackHttpServer byDefault(answerWith(queryResponseAnswer("D")));
    AimAt(byDefault.url());
    const std::string file = "[Info]\nendpoint=ftp://shop.example/info.asmx\n";
    WriteSettings(file);
    MessageBoxRecorder boxes;
    std::u16string atOpen, after;
    // Two runs: each new dialog gives the warning when it opens, and only once per dialog. After a
    // lookup the box holds the warning once, followed by the answer.
    for (int run = 0; run < 2; ++run) {
        CKovraDlg dlg;
        RunModal(dlg, [&](HWND h) {
            atOpen = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
            LookUp(h);
            after = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
            PressKey(h, VK_ESCAPE);
        });
        const std::u16string warning =
            u"注意：config.ini 中的服务地址无效（only http:// and https:// addresses are "
            u"accepted），已忽略，查询使用默认地址 " +
            FromUtf8(byDefault.url()) + u"；可在系统菜单的“服务地址”中修改。\r\n\r\n\r\n";
        EXPECT_EQ(atOpen, warning) << "run " << run;
        EXPECT_EQ(after, warning + u"D\r\n\r\n\r\n");
    }
    EXPECT_TRUE(boxes.Calls().empty());
    // Two connections, one per run, both to the default server; the refused address is never
    // contacted.
    EXPECT_EQ(byDefault.connections(), 2u);
    // The file is compared byte for byte, so the refused line must survive both runs untouched.
    EXPECT_EQ(Config(), file) << "a refused address is left for the person to put right";
}

TEST_F(EndpointSettingTest, TheDialogShowsTheDefaultOrTheStoredAddress) {
    std::u16string field, name, status, caption;
    bool shown = false;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        // From the system menu, as a person opens it.
        OnNextDialog([&](HWND d) {
            field = TextOf(GetDlgItem(d, IDC_ENDPOINT_EDIT));
            name = AccessibleName(GetDlgItem(d, IDC_ENDPOINT_EDIT));
            caption = TextOf(d);
            shown = true;
            PressKey(d, VK_ESCAPE);
        });
        // Alt+Space opens the system menu, as a person would, and the test waits for the menu and
        // then for the dialog, since this path is asynchronous.
        PressKey(h, VK_SPACE, kAlt);
        ASSERT_TRUE(WaitUntil(IsPopupMenuOpen));
        ASSERT_TRUE(ChoosePopupMenuEntry(ID_SYS_ENDPOINT));
        ASSERT_TRUE(WaitUntil([&] { return shown; }));
        // The refused address is written while the main dialog is already open, and the endpoint
        // dialog still names it. That shows config.ini is read when the endpoint dialog opens, not
        // only at start.
        WriteSettings("[Info]\nendpoint=gopher://old.example/\n");
        InEndpointDialog(h, [&](HWND d) {
            // The address in use stays in the field; the refused one is named.
            EXPECT_EQ(TextOf(GetDlgItem(d, IDC_ENDPOINT_EDIT)), FromUtf8(builtInServiceEndpoint()));
            status = TextOf(GetDlgItem(d, IDC_ENDPOINT_STATUS));
            PressKey(d, VK_ESCAPE);
        });
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(field, FromUtf8(builtInServiceEndpoint()));
    EXPECT_EQ(name, u"服务地址");
    EXPECT_EQ(caption, u"服务地址");
    EXPECT_EQ(status,
              u"config.ini 中的地址 gopher://old.example/ 无效（only http:// and https:// "
              u"addresses are accepted），已被忽略。");
}

// The field shows the address the lookups use, the line below it where that
// comes from, and 确定 on the field as it was stores nothing and changes
// nothing: an --endpoint is not replaced by the default, nor written down.
enum class Source { BuiltIn, Settings, Option, ThisRun };

// line is the exact text expected in IDC_ENDPOINT_SOURCE for this source.
struct SourceCase {
    const char* name;
    Source source;
    std::u16string line;
    friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

class EndpointSourceTest : public EndpointSettingTest,
                           public ::testing::WithParamInterface<SourceCase> {};

// Each case puts inUse's address into use by a different route; in the Option case, other is
// stored but overridden. After 确定 on the unchanged field, config.ini must be byte-identical,
// serviceEndpoint unchanged and other never contacted.
TEST_P(EndpointSourceTest, ShowsTheAddressInUseAndOkUnchangedStoresNothing) {
    LoopbackHttpServer inUse(answerWith(queryResponseAnswer("in use")));
    LoopbackHttpServer other(answerWith(queryResponseAnswer("other")));
    std::string expected = inUse.url();
    switch (GetParam().source) {
        case Source::BuiltIn:
            WriteSettings("[Info]\nkey=\n");
            // For the built-in address no lookup is made, since it would not reach a test server.
            expected = builtInServiceEndpoint();
            break;
        case Source::Settings:
            WriteSettings("[Info]\nkey=\nendpoint=" + inUse.url() + "\n");
            break;
        case Source::Option:
            WriteSettings("[Info]\nkey=\nendpoint=" + other.url() + "\n");
            // The option takes effect after config.ini already names other, so the field must show
            // the option's address and not the stored one.
            ASSERT_EQ(RunCommandLine({"--endpoint", inUse.url()}), platform::kGoOnToWindow);
            break;
        case Source::ThisRun:
            WriteSettings("[Info]\nkey=\n");
            // AimAt sets the address for this run only, with no endpoint line in config.ini, which
            // is what the ThisRun source line reports.
            AimAt(inUse.url());
            break;
    }
    // Taken before the dialog opens; nullopt when no file exists, so "nothing stored" also covers
    // the file not being created.
    const std::optional<std::string> before = Config();
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string field, line, shown;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            field = TextOf(GetDlgItem(d, IDC_ENDPOINT_EDIT));
            line = TextOf(GetDlgItem(d, IDC_ENDPOINT_SOURCE));
            PressKey(d, VK_RETURN);  // 确定, the field unchanged
        });
        if (GetParam().source != Source::BuiltIn) LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(field, FromUtf8(expected));
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(Config(), before) << "nothing stored";
    EXPECT_EQ(serviceEndpoint(), expected);
    if (GetParam().source != Source::BuiltIn) {
        EXPECT_EQ(shown, u"in use\r\n\r\n\r\n");
    }
    EXPECT_EQ(other.connections(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, EndpointSourceTest,
    ::testing::Values(SourceCase{"BuiltIn", Source::BuiltIn, u"当前地址来自：内置默认"},
                      SourceCase{"Settings", Source::Settings, u"当前地址来自：config.ini"},
                      SourceCase{"Option", Source::Option,
                                 u"当前地址来自：命令行选项 --endpoint（只用于本次运行）"},
                      SourceCase{"ThisRun", Source::ThisRun,
                                 u"当前地址来自：本次运行中的设置（未保存到 config.ini）"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address chosen after --endpoint replaces the option's for the rest of the run and is stored.
// config.ini did not exist, so it then holds only the section and the endpoint line.
TEST_F(EndpointSettingTest, AnAddressChosenAfterTheOptionIsStoredAndShownAsStored) {
    LoopbackHttpServer byOption(answerWith(queryResponseAnswer("option")));
    LoopbackHttpServer chosen(answerWith(queryResponseAnswer("chosen")));
    ASSERT_EQ(RunCommandLine({"--endpoint", byOption.url()}), platform::kGoOnToWindow);
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string field, line, shown;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(chosen.url()));
            PressKey(d, VK_RETURN);
        });
        InEndpointDialog(h, [&](HWND d) {
            field = TextOf(GetDlgItem(d, IDC_ENDPOINT_EDIT));
            line = TextOf(GetDlgItem(d, IDC_ENDPOINT_SOURCE));
            PressKey(d, VK_ESCAPE);
        });
        LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(field, FromUtf8(chosen.url()));
    EXPECT_EQ(line, u"当前地址来自：config.ini");
    EXPECT_EQ(Config(), "[Info]\nendpoint=" + chosen.url() + "\n");
    EXPECT_EQ(shown, u"chosen\r\n\r\n\r\n");
    // byOption never answering shows the option no longer applies once 确定 stored a new address.
    EXPECT_EQ(byOption.connections(), 0u);
}

// "测试连接": one free lookup of the sample identifier at the address in the
// field, whatever is in use; the outcome in the dialog; nothing stored.
enum class Target { LiveService, ClosedPort, NotFound, Silent, NotAnAddress };

struct ConnectionCase {
    const char* name;
    Target target;
    std::u16string status;  // the status line, or how it begins
    bool whole;             // status is the whole line
    friend void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }
};

class TestConnectionTest : public EndpointSettingTest,
                           public ::testing::WithParamInterface<ConnectionCase> {};

// Each case types an address and clicks 测试连接 without AsyncInput, and the status read straight
// after is expected to be the final outcome.
TEST_P(TestConnectionTest, TellsWhatTheAddressAnswered) {
    LoopbackHttpServer inUse(answerWith(queryResponseAnswer("in use")));
    AimAt(inUse.url());
    // Only some cases start a server. These optionals keep the one started alive until the test
    // ends.
    std::optional<ServerProcess> service;
    std::optional<LoopbackHttpServer> loopback;
    std::string address;
    switch (GetParam().target) {
        case Target::LiveService:
            // A real kovra-server on its own database lets the test check the credit sum, which
            // must not change, so the test lookup spends nothing.
            service.emplace(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
            ASSERT_TRUE(service->Listening()) << service->Log();
            address = service->Endpoint();
            break;
        case Target::ClosedPort:
            // closedPort supplies a port with nothing listening. Only the start of the status is
            // compared for this case.
            address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/info.asmx";
            break;
        case Target::NotFound:
            loopback.emplace(
                answerWith(httpResponse("404 Not Found", "no such service here", "text/plain")));
            address = loopback->url("/wrong.asmx");
            break;
        case Target::Silent:
            loopback.emplace(Script{Step::readRequest(), Step::silence()});
            address = loopback->url();
            // The server reads the request and never answers, so only the shortened timeout ends
            // the test lookup.
            setLookupTimeoutForTesting(300ms);
            break;
        case Target::NotAnAddress:
            address = "ftp://127.0.0.1/info.asmx";
            break;
    }
    const auto credits = [&] {
        return SqliteNumber((m_dir / "kovra-server.db").string(),
                            "SELECT sum(credits) FROM query_key");
    };
    // Credits are read only when the service runs, since its database exists only then.
    const std::int64_t before = service ? credits() : 0;

    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string status, buttonAfter;
    bool enabledAfter = false;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(address));
            Click(GetDlgItem(d, IDC_ENDPOINT_TEST));
            status = TextOf(GetDlgItem(d, IDC_ENDPOINT_STATUS));
            enabledAfter = IsWindowEnabled(GetDlgItem(d, IDC_ENDPOINT_TEST));
            Click(GetDlgItem(d, IDCANCEL));
        });
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    if (GetParam().whole) {
        EXPECT_EQ(status, GetParam().status) << ToUtf8(status);
    } else {
        EXPECT_TRUE(status.starts_with(GetParam().status)) << ToUtf8(status);
    }
    EXPECT_TRUE(enabledAfter) << "the button is back for another test";
    // The single recorded request carries the sample identifier under str and an empty key, so the
    // test lookup is a free one.
    if (loopback && GetParam().target == Target::NotFound) {
        const std::string request = loopback->request(0);
        EXPECT_EQ(ElementOf(request, "str"), "353325060000001");
        EXPECT_EQ(ElementOf(request, "key"), "") << "no key: nothing is spent";
    }
    if (service) {
        EXPECT_EQ(credits(), before);
    }
    EXPECT_EQ(inUse.connections(), 0u);
    EXPECT_STREQ(serviceEndpoint(), inUse.url().c_str()) << "only 确定 changes the address";
    // nullopt means config.ini was never created.
    EXPECT_EQ(Config(), std::nullopt) << "only 确定 stores";
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, TestConnectionTest,
    ::testing::Values(
        ConnectionCase{"LiveService", Target::LiveService, u"连接成功：服务已应答。", true},
        ConnectionCase{"ClosedPort", Target::ClosedPort, u"连接失败：service unreachable", false},
        ConnectionCase{"NotFound", Target::NotFound,
                       u"连接失败：HTTP status 404 (no such service here)", true},
        ConnectionCase{"Silent", Target::Silent, u"连接失败：time-out", false},
        ConnectionCase{"NotAnAddress", Target::NotAnAddress,
                       u"地址无效：only http:// and https:// addresses are accepted", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Under AsyncInput, Click returns while the silent server holds the request open. The test reads
// the in-progress status and button state, then cancels, and requires both the worker and the
// client connection to end within 5 seconds.
TEST_F(EndpointSettingTest, CancelDuringATestEndsItAtOnce) {
    LoopbackHttpServer silent(Script{Step::readRequest(), Step::silence()});
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string during;
    bool buttonDuring = true;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(silent.url()));
            {
                AsyncInput async;
                Click(GetDlgItem(d, IDC_ENDPOINT_TEST));
                // Waiting for the connection makes sure the status and button are read while the
                // request is outstanding, not before it is sent.
                ASSERT_TRUE(WaitUntil([&] { return silent.connections() == 1; }));
                during = TextOf(GetDlgItem(d, IDC_ENDPOINT_STATUS));
                buttonDuring = IsWindowEnabled(GetDlgItem(d, IDC_ENDPOINT_TEST));
                Click(GetDlgItem(d, IDCANCEL));
            }
        });
        // The call is cut, not waited out: the worker is gone well within
        // the lookup's own bounds.
        EXPECT_TRUE(WaitForWorkers(5000));
        EXPECT_TRUE(silent.clientHungUp(0, std::chrono::seconds(5)));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(during, u"正在连接 " + FromUtf8(silent.url()) + u" …");
    EXPECT_FALSE(buttonDuring) << "one test at a time";
    EXPECT_EQ(Config(), std::nullopt);
}

// Cancel after typing another address leaves both the address in use and config.ini as they were;
// the key line must survive byte for byte.
TEST_F(EndpointSettingTest, CancelStoresNothingAndTheLookupsStay) {
    LoopbackHttpServer inUse(answerWith(queryResponseAnswer("in use")));
    LoopbackHttpServer other(answerWith(queryResponseAnswer("other")));
    AimAt(inUse.url());
    WriteSettings("[Info]\nkey=KEY\n");
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(other.url()));
            Click(GetDlgItem(d, IDCANCEL));
        });
        // Emptying the key field makes the lookup carry no key.
        Retype(GetDlgItem(h, IDC_KEY_EDIT), u"");
        LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(shown, u"in use\r\n\r\n\r\n");
    EXPECT_EQ(other.connections(), 0u);
    EXPECT_EQ(Config(), "[Info]\nkey=KEY\n");
}

// Against the real service, 确定 appends the endpoint after the existing key line and keeps the
// file's 0600 mode. A later dialog, with the in-memory address set back to before, still reaches
// the service.
TEST_F(EndpointSettingTest, OkStoresBesideTheKeyAndTheNextLookupGoesThere) {
    LoopbackHttpServer before(answerWith(queryResponseAnswer("before")));
    AimAt(before.url());
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    WriteSettings("[Info]\nkey=KOVRA-DEMO-KEY\n");
    // The mode is set to 0600 beforehand so the stat check shows that rewriting config.ini keeps
    // its permission bits.
    ASSERT_EQ(::chmod((m_dir / "config.ini").c_str(), 0600), 0);
    MessageBoxRecorder boxes;
    std::u16string shown;
    {
        CKovraDlg dlg;
        RunModal(dlg, [&](HWND h) {
            InEndpointDialog(h, [&](HWND d) {
                Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(service.Endpoint()));
                PressKey(d, VK_RETURN);  // 确定 is the default button
            });
            Retype(GetDlgItem(h, IDC_KEY_EDIT), u"");
            LookUp(h);
            shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
            PressKey(h, VK_ESCAPE);
        });
    }
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_TRUE(shown.starts_with(u"IMEI: 353325060000001\r\n")) << ToUtf8(shown);
    EXPECT_EQ(before.connections(), 0u);
    EXPECT_EQ(Config(), "[Info]\nkey=KOVRA-DEMO-KEY\nendpoint=" + service.Endpoint() + "\n");
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "config.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The next start reads it.
    setServiceEndpointForTesting(before.url());
    CKovraDlg next;
    RunModal(next, [&](HWND h) {
        Retype(GetDlgItem(h, IDC_KEY_EDIT), u"");
        LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    // before receiving no connection shows that the address read from config.ini, not the one set
    // for testing, served this dialog.
    EXPECT_TRUE(shown.starts_with(u"IMEI: 353325060000001\r\n")) << ToUtf8(shown);
    EXPECT_EQ(before.connections(), 0u);
}

// Port 99999 lies outside 1 to 65535. 确定 answers with one warning box, keeps the dialog open,
// stores nothing and leaves the address in use unchanged.
TEST_F(EndpointSettingTest, OkRefusesAnInvalidAddressAndStoresNothing) {
    LoopbackHttpServer inUse(answerWith(queryResponseAnswer("in use")));
    AimAt(inUse.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    bool openAfter = false;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), u"http://shop.example:99999/info.asmx");
            Click(GetDlgItem(d, IDOK));
            openAfter = IsWindowVisible(d);
            PressKey(d, VK_ESCAPE);
        });
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(openAfter) << "the dialog stays for the address to be put right";
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              u"服务地址无效：the port must be a number from 1 to 65535。\n"
              u"请填入以 http:// 或 https:// 开头、带主机名的地址。");
    EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING | MB_OK);
    EXPECT_EQ(Config(), std::nullopt);
    EXPECT_STREQ(serviceEndpoint(), inUse.url().c_str());
}

// 确定 on an empty field removes the endpoint line, keeps the key line, and returns the lookups to
// the built-in address.
TEST_F(EndpointSettingTest, AnEmptyFieldGoesBackToTheDefault) {
    WriteSettings("[Info]\nkey=KEY\nendpoint=http://shop.example/info.asmx\n");
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::string inUse;
    RunModal(dlg, [&](HWND h) {
        inUse = serviceEndpoint();
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), u"");
            Click(GetDlgItem(d, IDOK));
        });
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(inUse, "http://shop.example/info.asmx");
    EXPECT_STREQ(serviceEndpoint(), builtInServiceEndpoint());
    EXPECT_EQ(Config(), "[Info]\nkey=KEY\n");
}

TEST_F(EndpointSettingTest, AnAddressThatCannotBeStoredServesThisRunAndSaysSo) {
    // A directory named config.ini makes writing fail. 确定 then shows one message box, the address
    // still serves the lookup, and the directory is left in place.
    std::filesystem::create_directory(m_dir / "config.ini");
    LoopbackHttpServer chosen(answerWith(queryResponseAnswer("chosen")));
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    std::u16string shown;
    RunModal(dlg, [&](HWND h) {
        InEndpointDialog(h, [&](HWND d) {
            Retype(GetDlgItem(d, IDC_ENDPOINT_EDIT), FromUtf8(chosen.url()));
            Click(GetDlgItem(d, IDOK));
        });
        LookUp(h);
        shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
        PressKey(h, VK_ESCAPE);
    });
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              u"服务地址无法保存到 config.ini（文件或文件夹不可写），只在本次运行中使用。");
    EXPECT_EQ(shown, u"chosen\r\n\r\n\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "config.ini"));
}

}  // namespace
}  // namespace kovra::test
