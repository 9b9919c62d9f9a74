// SPDX-License-Identifier: GPL-3.0-or-later
// The "查询" command end to end: the dialog offscreen, typed into as a person
// would, its lookups going through the default endpoint to a scripted
// loopback server, its warnings answered through the message-box seam. What
// reached the server is checked byte for byte, beside what the dialog shows
// and what config.ini keeps.
#include <atomic>
#include <memory>
#include <thread>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "TestSocket.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;

constexpr char16_t kShortIdentifier[] = u"请填入正确的IMEI或者序列号.";
constexpr char16_t kNoConnection[] = u"无法连接到服务器，请稍候再试.";
constexpr char16_t kBreaks[] = u"\r\n\r\n\r\n";

// The request element as the service must see it: the four children in
// order, an empty string as a start tag directly followed by its end tag.
std::string QueryElement(const std::string& str, const std::string& key, int t) {
    return "<ns1:Query><ns1:str>" + str + "</ns1:str><ns1:key>" + key +
           "</ns1:key><ns1:ver>1.0</ns1:ver><ns1:t>" + std::to_string(t) + "</ns1:t></ns1:Query>";
}

void ExpectWarning(const platform::MessageBoxCall& call, std::u16string_view text, HWND dialog) {
    EXPECT_EQ(call.text, text);
    EXPECT_EQ(call.type, MB_ICONWARNING | MB_OK);
    EXPECT_EQ(call.caption, std::u16string(AfxGetAppName()));
    EXPECT_EQ(call.owner, dialog);
}

// One press with what the fields hold: what is sent (or refused), what the
// settings file keeps.
struct InputCase {
    const char* name;
    const char* settings;  // config.ini before the start; nullptr: none
    std::u16string key;    // typed over whatever the key field shows
    std::u16string serial;
    bool sent;
    std::string str;  // as on the wire: UTF-8, escaped
    std::string keySent;
    int t;                    // checksum of str's unescaped bytes
    const char* storedAfter;  // key in config.ini afterwards; nullptr: none
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class QueryInputTest : public QueryDialogTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(QueryInputTest, SendsWhatTheFieldsHoldOrRefuses) {
    const InputCase& c = GetParam();
    if (c.settings) WriteSettings(c.settings);
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        Retype(GetDlgItem(h, IDC_KEY_EDIT), c.key);
        Retype(GetDlgItem(h, IDC_SERIAL_EDIT), c.serial);
        Click(GetDlgItem(h, IDOK));

        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        if (c.sent) {
            EXPECT_TRUE(boxes.Calls().empty());
            EXPECT_EQ(TextOf(result), std::u16string(u"OK") + kBreaks);
        } else {
            ASSERT_EQ(boxes.Calls().size(), 1U);
            ExpectWarning(boxes.Calls()[0], kShortIdentifier, h);
            EXPECT_EQ(TextOf(result), u"");
        }
        // The fields stay as typed, for the next lookup.
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), c.serial);
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_KEY_EDIT)), c.key);
        EXPECT_TRUE(IsWindowVisible(h));
        PressKey(h, VK_ESCAPE);
    });

    if (c.sent) {
        ASSERT_EQ(server.connections(), 1U);
        const std::string request = server.request();
        EXPECT_EQ(request.rfind("POST /info.asmx HTTP/1.1\r\n", 0), 0U) << request;
        EXPECT_NE(request.find(QueryElement(c.str, c.keySent, c.t)), std::string::npos) << request;
    } else {
        EXPECT_EQ(server.connections(), 0U) << "a refused identifier sends nothing";
    }
    if (c.storedAfter) {
        EXPECT_EQ(StoredKey(), std::string(c.storedAfter));
    } else {
        EXPECT_FALSE(std::filesystem::exists(m_dir / "config.ini"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, QueryInputTest,
    ::testing::Values(
        InputCase{"FourBytesAreRefused", nullptr, u"", u"1234", false, "", "", 0, nullptr},
        InputCase{"FiveBytesAreSent", nullptr, u"", u"12345", true, "12345", "", 2064460711,
                  nullptr},
        InputCase{"TwoChineseCharactersAreSixBytes", nullptr, u"", u"中国", true,
                  "\xE4\xB8\xAD\xE5\x9B\xBD", "", -1293414073, nullptr},
        InputCase{"TwentyFiveCharactersSendTheirFirstNineteen", nullptr, u"",
                  u"ABCDEFGHIJKLMNOPQRSTUVWXY", true, "ABCDEFGHIJKLMNOPQRS", "", -1269705223,
                  nullptr},
        InputCase{"BlanksAreKeptAndCounted", nullptr, u"", u" 123 ", true, " 123 ", "", 2109209410,
                  nullptr},
        InputCase{"TwentyCharacterKeySendsAndStoresFourteen", nullptr, u"ABCDEFGHIJKLMNOPQRST",
                  u"353325060000001", true, "353325060000001", "ABCDEFGHIJKLMN", -1787322033,
                  "ABCDEFGHIJKLMN"},
        InputCase{"EmptyKeyIsSentEmptyAndKeepsTheStoredOne", "[Info]\nkey=OLD-KEY\n", u"",
                  u"353325060000001", true, "353325060000001", "", -1787322033, "OLD-KEY"},
        InputCase{"KeyIsStoredEvenWhenTheIdentifierIsRefused", "[Info]\nkey=OLD-KEY\n", u"NEW-KEY",
                  u"abc", false, "", "", 0, "NEW-KEY"},
        InputCase{"MarkupCharactersAreEscaped", nullptr, u"a&b<c>", u"R&D<12>", true,
                  "R&amp;D&lt;12&gt;", "a&amp;b&lt;c&gt;", -950707752, "a&b<c>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryDialogTest, StoredKeyShownAtStartIsSentAsItStands) {
    WriteSettings("[Info]\nkey=KOVRA-DEMO-KEY\n");
    LoopbackHttpServer server(answerWith(queryResponseAnswer("OK")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"F17QH2XYG5MQ");
        PressKey(h, VK_RETURN);
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_NE(server.request().find(QueryElement("F17QH2XYG5MQ", "KOVRA-DEMO-KEY", -416259355)),
              std::string::npos)
        << server.request();
}

// What successful answers leave in the result box.
struct AnswerCase {
    const char* name;
    std::vector<std::string> answers;  // one per press
    std::u16string box;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class QueryAnswerTest : public QueryDialogTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(QueryAnswerTest, AppendsEachAnswerWithThreeLineBreaks) {
    const AnswerCase& c = GetParam();
    std::vector<Script> scripts;
    for (const auto& answer : c.answers) scripts.push_back(answerWith(answer));
    LoopbackHttpServer server(scripts);
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        for (std::size_t i = 0; i < c.answers.size(); ++i) Click(GetDlgItem(h, IDOK));
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        EXPECT_EQ(TextOf(result), c.box);
        const int end = static_cast<int>(c.box.size());
        EXPECT_EQ(SelectionOf(result), std::make_pair(end, end)) << "the caret after the answer";
        EXPECT_FALSE(SendMessageW(result, EM_CANUNDO, 0, 0)) << "appended without undo";
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(server.connections(), c.answers.size());
}

std::string AnswerWithBody(const std::string& body) {
    return httpResponse("200 OK", soap12Envelope(body));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, QueryAnswerTest,
    ::testing::Values(
        AnswerCase{"TwoAnswersStandOneBelowTheOther",
                   {queryResponseAnswer("IMEI: 353325060000001&#xD;&#xA;型号: iPhone 6 (A1586)"),
                    queryResponseAnswer("第二次 &amp; &lt;最后&gt;")},
                   u"IMEI: 353325060000001\r\n型号: iPhone 6 (A1586)\r\n\r\n\r\n"
                   u"第二次 & <最后>\r\n\r\n\r\n"},
        AnswerCase{"EmptyAnswerAppendsOnlyTheBreaks", {queryResponseAnswer("")}, kBreaks},
        AnswerCase{"NilQueryResultAppendsOnlyTheBreaks",
                   {AnswerWithBody("<ns1:QueryResponse><ns1:QueryResult xsi:nil=\"true\"/>"
                                   "</ns1:QueryResponse>")},
                   kBreaks},
        AnswerCase{"AbsentQueryResultAppendsOnlyTheBreaks",
                   {AnswerWithBody("<ns1:QueryResponse/>"),
                    queryResponseAnswer("after it, the next answer as usual")},
                   std::u16string(kBreaks) + u"after it, the next answer as usual" + kBreaks}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryDialogTest, AnswerGoesToTheEndWhateverTheUserSelected) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("NEXT")));
    AimAt(server.url());
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        Click(GetDlgItem(h, IDOK));
        std::u16string expected = std::u16string(u"NEXT") + kBreaks;
        ASSERT_EQ(TextOf(result), expected);

        // All of it selected from the keyboard, then a part in the middle.
        SetFocus(result);
        PressKey(result, 'A', kCtrl);
        ASSERT_EQ(SelectionOf(result), std::make_pair(0, static_cast<int>(expected.size())));
        Click(GetDlgItem(h, IDOK));
        expected += std::u16string(u"NEXT") + kBreaks;
        EXPECT_EQ(TextOf(result), expected);

        SendMessageW(result, EM_SETSEL, 1, 3);
        Click(GetDlgItem(h, IDOK));
        expected += std::u16string(u"NEXT") + kBreaks;
        EXPECT_EQ(TextOf(result), expected);
        const int end = static_cast<int>(expected.size());
        EXPECT_EQ(SelectionOf(result), std::make_pair(end, end)) << "the user's selection is gone";
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_TRUE(boxes.Calls().empty());
}

// A closed port on the loopback: bound but not listening, so a connection is
// refused at once, and no other program can take the port meanwhile.
class ClosedPort {
public:
    ClosedPort() : m_socket(sock::BindLoopback(m_port)) {}
    ~ClosedPort() {
        if (m_socket != sock::kNone) sock::Close(m_socket);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/info.asmx"; }

private:
    std::uint16_t m_port = 0;
    sock::Handle m_socket;
};

// A lookup that fails after an earlier one succeeded: one warning, and the
// box, the fields and the stored key as they were. The earlier paid answer
// of the same identifier is kept, so the person is asked first and says 是.
struct FailureCase {
    const char* name;
    Script script;  // the failing exchange; empty: the service is unreachable
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class QueryFailureTest : public QueryDialogTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(QueryFailureTest, WarnsAndKeepsTheBox) {
    const FailureCase& c = GetParam();
    const bool unreachable = c.script.empty();
    LoopbackHttpServer server(
        // A paid answer (it states the credits left): the second lookup is
        // asked about first.
        std::vector<Script>{answerWith(queryResponseAnswer("EARLIER 剩余查询次数: 9")),
                            unreachable ? answerWith(queryResponseAnswer("NOT USED")) : c.script});
    ClosedPort closed;
    AimAt(server.url());
    MessageBoxRecorder boxes(IDYES);
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        TypeText(GetDlgItem(h, IDC_KEY_EDIT), u"MY-KEY");
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        Click(GetDlgItem(h, IDOK));
        const std::u16string before = std::u16string(u"EARLIER 剩余查询次数: 9") + kBreaks;
        ASSERT_EQ(TextOf(result), before);
        SendMessageW(result, EM_SETSEL, 2, 4);

        if (unreachable) AimAt(closed.url());
        Click(GetDlgItem(h, IDOK));
        ASSERT_EQ(boxes.Calls().size(), 2U);
        EXPECT_EQ(boxes.Calls()[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        ExpectWarning(boxes.Calls()[1], kNoConnection, h);
        EXPECT_EQ(TextOf(result), before);
        EXPECT_EQ(SelectionOf(result), std::make_pair(2, 4)) << "the box is not touched";
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_SERIAL_EDIT)), u"353325060000001");
        EXPECT_EQ(TextOf(GetDlgItem(h, IDC_KEY_EDIT)), u"MY-KEY");
        PressKey(h, VK_ESCAPE);
    });
    EXPECT_EQ(server.connections(), unreachable ? 1U : 2U);
    EXPECT_EQ(StoredKey(), std::string("MY-KEY"));
}

const std::string kReceiverFault =
    "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value>"
    "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">服务暂时无法查询"
    "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>";

INSTANTIATE_TEST_SUITE_P(
    Failures, QueryFailureTest,
    ::testing::Values(
        FailureCase{"Unreachable", {}},
        FailureCase{
            "NotFoundPage",
            answerWith(httpResponse("404 Not Found", "<html><body>no</body></html>", "text/html"))},
        FailureCase{"SoapFault", answerWith(httpResponse("500 Internal Server Error",
                                                         soap12Envelope(kReceiverFault)))},
        FailureCase{
            "HtmlPageInsteadOfSoap",
            answerWith(httpResponse("200 OK", "<html><body>portal</body></html>", "text/html"))},
        FailureCase{"ClosedWithoutAnswer", {Step::readRequest(), Step::close()}},
        FailureCase{"CutOffMidAnswer",
                    {Step::readRequest(), Step::send(queryResponseAnswer("CUT").substr(0, 200)),
                     Step::close()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryDialogTest, BusyCursorWhileTheCallRunsAndNotOverTheWarning) {
    // The server holds the request unanswered until the test has looked at
    // the cursor, then goes away: the call fails with the warning.
    auto server =
        std::make_unique<LoopbackHttpServer>(Script{Step::readRequest(), Step::silence()});
    AimAt(server->url());
    std::atomic<int> busyDuringCall{-1};
    std::thread watcher([&] {
        if (server->request().empty()) return;
        // The dialog's thread is blocked in the call and changes nothing now.
        busyDuringCall = IsBusyCursorShown() ? 1 : 0;
        server.reset();
    });
    std::vector<bool> busyOverBox;
    const auto previous = platform::SetMessageBoxHandler([&](const platform::MessageBoxCall&) {
        busyOverBox.push_back(IsBusyCursorShown());
        return IDOK;
    });
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        EXPECT_FALSE(IsBusyCursorShown());
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
        Click(GetDlgItem(h, IDOK));
        EXPECT_FALSE(IsBusyCursorShown());
        PressKey(h, VK_ESCAPE);
    });
    watcher.join();
    platform::SetMessageBoxHandler(previous);
    EXPECT_EQ(busyDuringCall, 1);
    EXPECT_EQ(busyOverBox, std::vector<bool>{false});
}

}  // namespace
}  // namespace kovra::test
