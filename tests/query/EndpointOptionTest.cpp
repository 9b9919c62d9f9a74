// SPDX-License-Identifier: GPL-3.0-or-later
// The window's run with --endpoint and --cafile: the options change the
// default endpoint that the "查询" command calls, a refused address changes
// nothing, and an https:// endpoint answers into the result box only when
// its certificate verifies; otherwise the usual connection warning.
#include <filesystem>

#include "CommandLine.h"
#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "QueryTestSupport.h"
#include "ServiceEndpoint.h"
#include "StartUp.h"
#include "TlsTestServer.h"
#include "resource.h"

namespace kovra::test {
namespace {

using namespace kovra::testing;
using namespace std::chrono_literals;

constexpr char16_t kNoConnection[] = u"无法连接到服务器，请稍候再试.";

class EndpointOption : public QueryDialogTest {
protected:
    void TearDown() override {
        // Clears the CA file that --cafile installed before the base teardown runs, so the test
        // authority's certificate is not trusted by a later test.
        setExtraCaFile("");
        QueryDialogTest::TearDown();
    }

    // One lookup typed into a new dialog; the result box afterwards.
    std::u16string LookUp() {
        CKovraDlg dlg;
        std::u16string shown;
        // RunModal drives the open dialog through this callback. Enter submits the lookup, the
        // result box is read once it returns, and Escape closes the dialog so that RunModal can
        // return.
        RunModal(dlg, [&](HWND h) {
            TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), u"353325060000001");
            PressKey(h, VK_RETURN);
            shown = TextOf(GetDlgItem(h, IDC_RESULT_EDIT));
            PressKey(h, VK_ESCAPE);
        });
        return shown;
    }
};

TEST_F(EndpointOption, TheWindowCallsTheChosenEndpoint) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("from the chosen service")));
    ASSERT_EQ(RunCommandLine({"--endpoint", server.url()}), platform::kGoOnToWindow);
    EXPECT_STREQ(serviceEndpoint(), server.url().c_str());
    MessageBoxRecorder boxes;
    // A successful lookup puts the service's answer text in the result box, followed by three CRLF
    // pairs.
    EXPECT_EQ(LookUp(), u"from the chosen service\r\n\r\n\r\n");
    EXPECT_TRUE(boxes.Calls().empty());
    // Exactly one connection shows that the single lookup went to the chosen server and was not
    // retried.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(EndpointOption, ARefusedEndpointEndsTheRunAndChangesNothing) {
    const std::string before = serviceEndpoint();
    // There are three refused forms: a scheme other than http or https, an http address with no
    // host, and an https address that carries user information. Each one ends the run with
    // kExitUsage and leaves serviceEndpoint exactly as it was.
    for (const char* url : {"ftp://example.com/", "http://", "https://user@host/"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(RunCommandLine({"--endpoint", url}), kExitUsage);
        EXPECT_EQ(serviceEndpoint(), before);
    }
}

TEST_F(EndpointOption, HttpsAnswersIntoTheWindowOnlyWhenVerified) {
    TestAuthority authority("Kovra test authority");
    // The authority's certificate is written to ca.pem and passed with --cafile, so only
    // certificates it issues for localhost are expected to verify.
    authority.WriteCertificate(m_dir / "ca.pem");
    {
        TlsAnswerServer server(authority.Issue({"localhost"}), queryResponseAnswer("over TLS"));
        ASSERT_EQ(
            RunCommandLine({"--endpoint", server.url(), "--cafile", (m_dir / "ca.pem").string()}),
            platform::kGoOnToWindow);
        MessageBoxRecorder boxes;
        EXPECT_EQ(LookUp(), u"over TLS\r\n\r\n\r\n");
        EXPECT_TRUE(boxes.Calls().empty());
    }
    TestAuthority stranger("Unknown authority");
    struct Case {
        const char* name;
        Credentials credentials;
    };
    // Each failing credential breaks one part of verification: a host name other than localhost,
    // an issuer missing from ca.pem, or a validity window that ended 24 hours ago.
    const Case cases[] = {
        {"wrong host name", authority.Issue({"other.example"})},
        {"unknown authority", stranger.Issue({"localhost"})},
        {"expired", authority.Issue({"localhost"}, -48h, -24h)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsAnswerServer server(c.credentials, queryResponseAnswer("must not be shown"));
        ASSERT_EQ(
            RunCommandLine({"--endpoint", server.url(), "--cafile", (m_dir / "ca.pem").string()}),
            platform::kGoOnToWindow);
        MessageBoxRecorder boxes;
        EXPECT_EQ(LookUp(), u"");
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].text, kNoConnection);
        EXPECT_EQ(boxes.Calls()[0].type, MB_ICONWARNING | MB_OK);
        // Zero requests shows that the lookup stopped at the handshake and sent nothing over the
        // unverified connection.
        EXPECT_EQ(server.requests(), 0);
    }
}

}  // namespace
}  // namespace kovra::test
