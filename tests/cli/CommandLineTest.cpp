// SPDX-License-Identifier: GPL-3.0-or-later
// kovra run from a script: every exit status, the answer and batch results
// as they reach standard output or a file, the key's sources, the endpoint
// option and https:// endpoints, all without a display. Lookups go to a real
// kovra-server, or to a scripted loopback server for the failures a real one
// does not make.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackHttpServer.h"
#include "ServerProcess.h"
#include "SqliteNumber.h"
#include "TempDir.h"
#include "TlsTestServer.h"

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFreeAnswer =
    "IMEI: 353325060000001\n"
    "型号: iPhone 6 (A1586)\n"
    "类型分配码 (TAC): 35332506\n"
    "校验位: 正确\n"
    "提示: 填入查询密钥可查询购买日期、保修和激活锁状态\n";

// How a run of kovra went.
struct KovraRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    bool timedOut = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// How a run went, for failure messages.
std::string Describe(const KovraRun& run) {
    return "exit status " + std::to_string(run.status) +
           (run.timedOut ? " (killed: too slow)" : "") + "\n--- stdout ---\n" + run.out +
           "\n--- stderr ---\n" + run.err;
}

class CommandLine : public ::testing::Test {
protected:
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // kovra run as a script would run it: the arguments, bytes on standard
    // input, the test's folder as its working folder, and no display at all
    // (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset); killed when it
    // has not ended within a minute. stderrTerminal, stdoutTerminal: that
    // stream is a pseudo-terminal instead of a pipe, as when a person runs it.
    KovraRun Run(const std::vector<std::string>& arguments, const std::string& input = {},
                 bool stderrTerminal = false, bool stdoutTerminal = false) const {
        ChildOptions options;
        options.input = input;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.workingDirectory = m_dir;
        options.output = ChildOutput::Separate;
        options.stderrTerminal = stderrTerminal;
        options.stdoutTerminal = stdoutTerminal;
        ChildProcess kovra(KOVRA_EXE, arguments, options);
        KovraRun run;
        const int code = kovra.Wait(60s);
        run.timedOut = code == -1 && kovra.Started();
        if (code >= 0 && WIFEXITED(kovra.RawStatus())) run.status = WEXITSTATUS(kovra.RawStatus());
        run.out = kovra.Output();
        run.err = kovra.Error();
        return run;
    }

    TempDir m_temp{"kovra-cli"};
    const fs::path m_dir = m_temp.Path();
};

TEST_F(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
    const KovraRun help = Run({"--help"});
    ASSERT_EQ(help.status, 0) << Describe(help);
    EXPECT_TRUE(help.out.starts_with("Usage: kovra")) << help.out;
    for (const char* text : {"--query", "--batch", "--format", "--jobs", "--output", "--key-file",
                             "--endpoint", "--cafile", "--version", "Exit status"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    EXPECT_EQ(help.err, "");

    const KovraRun version = Run({"--version"});
    ASSERT_EQ(version.status, 0) << Describe(version);
    EXPECT_EQ(version.out, "kovra " KOVRA_PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST_F(CommandLine, UsageErrorsExitWith2BeforeAnyLookup) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("must not be asked")));
    const std::string url = server.url();
    Write("ids.txt", "353325060000001\n");
    Write("utf16-no-bom.txt", std::string("3\0"
                                          "5\0"
                                          "3\0",
                                          6));
    std::string many;
    for (int i = 0; i < 1001; ++i) many += "35332506" + std::to_string(1000000 + i) + "\n";
    Write("many.txt", many);
    // One byte more than the 16 MiB the manual page promises.
    Write("huge.txt", std::string(16 * 1024 * 1024 + 1, ' '));
    Write("empty-key", "\n");
    Write("two-keys", "KEY-ONE\nKEY-TWO\n");
    Write("long-key", "ABCDEFGHIJKLMNOP\n");
    // A lone surrogate (U+D800) in UTF-16, as its UTF-8 form is refused.
    Write("utf16-lone-surrogate.txt", std::string("\xFF\xFE"
                                                  "3\0\x00\xD8\n\0",
                                                  8));
    Write("not-pem", "hello\n");
    struct Case {
        std::vector<std::string> arguments;
        const char* says;  // part of the message on standard error
    };
    const Case cases[] = {
        {{"--frobnicate"}, "kovra: unknown option \"--frobnicate\"\nkovra: try 'kovra --help'\n"},
        {{"-q"}, "kovra: unknown option \"-q\"\n"},
        {{"--bogus", "-x"}, "kovra: unknown options \"--bogus\", \"-x\"\n"},
        {{"stray"}, "stray"},
        {{"--", "--help"}, "unexpected argument \"--help\""},
        {{"--query"}, "query"},
        {{"--version=2"}, "Unexpected value after '--version'"},
        {{"--batch=ids.txt", "--jobs=9"}, "1 to 8"},
        {{"--query", "353325060000001", "--query", "353325060000002"}, "more than once"},
        {{"--query", "353325060000001", "--batch", "ids.txt"}, "exclude"},
        {{"--batch", "ids.txt", "--format", "xml"}, "csv or json"},
        {{"--batch", "ids.txt", "--jobs", "0"}, "1 to 8"},
        {{"--batch", "ids.txt", "--jobs", "9"}, "1 to 8"},
        {{"--batch", "ids.txt", "--jobs", "two"}, "1 to 8"},
        {{"--query", "353325060000001", "--format", "json"}, "needs --batch"},
        {{"--output", "out.csv"}, "needs --query or --batch"},
        {{"--key-file", "-"}, "needs --query or --batch"},
        {{"--batch", "missing.txt"}, "cannot read missing.txt"},
        {{"--batch", "utf16-no-bom.txt"}, "not text"},
        {{"--batch", "utf16-lone-surrogate.txt"}, "not text"},
        {{"--batch", "many.txt"}, "more than 1000"},
        {{"--batch", "huge.txt"}, "larger than 16777216 bytes"},
        {{"--batch", "-", "--key-file", "-"}, "standard input"},
        {{"--query", "353325060000001", "--key-file", "missing-key"}, "cannot read missing-key"},
        {{"--query", "353325060000001", "--key-file", "empty-key"}, "holds no key"},
        {{"--query", "353325060000001", "--key-file", "two-keys"}, "more than one line"},
        {{"--query", "353325060000001", "--key-file", "long-key"}, "longer than 14"},
        {{"--query", "353325060000001", "--cafile", "missing.pem"}, "cannot read missing.pem"},
        {{"--query", "353325060000001", "--cafile", "not-pem"}, "no PEM certificate"},
        {{"--query", "353325060000001", "--output", "no/such/dir/out.txt"}, "cannot write"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--endpoint", url};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const KovraRun run = Run(arguments);
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_FALSE(fs::exists(m_dir / "config.ini"));
}

// The window's mode too: a refused address ends the run before any window.
TEST_F(CommandLine, RefusedEndpointsExitWith2InBothModes) {
    const char* refused[] = {
        "ftp://example.com/info.asmx",
        "file:///etc/passwd",
        "localhost:22689/info.asmx",
        "http://",
        "https:///info.asmx",
        "http://user:pw@example.com/info.asmx",
        "http://example.com:0/info.asmx",
        "http://example.com:65536/",
        "http://exa mple.com/",
        "http://example.com /info.asmx",
        "http://[::1/info.asmx",
        "http://[:::::]:22689/info.asmx",
        "http://[1:2:3:4:5:6:7:8:9]/info.asmx",
        "http://bad_host/info.asmx",
        "http://example.com:/x",
        // Numbers the resolver would read as 127.0.0.1.
        "http://127.1:22689/info.asmx",
        "http://0x7f.1:22689/info.asmx",
        "http://0x7F000001:22689/info.asmx",
        "http://2130706433:22689/info.asmx",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        for (const bool lookup : {false, true}) {
            std::vector<std::string> arguments{"--endpoint", url};
            if (lookup) arguments.insert(arguments.end(), {"--query", "353325060000001"});
            const KovraRun run = Run(arguments);
            EXPECT_EQ(run.status, 2) << Describe(run);
            EXPECT_NE(run.err.find("refused endpoint"), std::string::npos) << run.err;
        }
    }
}

// A refused address is quoted without its user name and password, and cut
// when it is long.
TEST_F(CommandLine, ARefusedEndpointIsQuotedWithoutItsUserPartAndCut) {
    const std::string longUrl = "http://example.com/" + std::string(2000, 'a');
    struct Case {
        std::string url;
        std::string says;
    };
    const Case cases[] = {
        {"http://alice:s3cr3t@example.com/info.asmx",
         "kovra: refused endpoint \"http://***@example.com/info.asmx\": the address must not hold "
         "a user name or password\n"},
        {"ftp://alice:s3cr3t@example.com/", "kovra: refused endpoint \"ftp://***@example.com/\""},
        {"http:/alice:s3cr3t@example.com/", "kovra: refused endpoint \"***@example.com/\""},
        {longUrl, "kovra: refused endpoint \"" + longUrl.substr(0, 100) +
                      "...\": the address is longer than 1000 characters\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        const KovraRun run = Run({"--endpoint", c.url, "--query", "353325060000001"});
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_TRUE(run.err.starts_with(c.says)) << run.err;
        EXPECT_EQ(run.err.find("s3cr3t"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("alice"), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 300U) << run.err;
    }
}

// What reaches the server of an endpoint given in any of the usual forms:
// the scheme in any case, a query right after the port, a fragment (which a
// browser never sends either).
TEST_F(CommandLine, EndpointsInTheirUsualFormsReachThePathTheyName) {
    struct Case {
        const char* name;
        std::string endpoint;  // after "<scheme>://127.0.0.1:<port>"
        const char* scheme;
        const char* requestLine;
    };
    const Case cases[] = {
        {"upper-case scheme", "/info.asmx", "HTTP", "POST /info.asmx HTTP/1.1\r\n"},
        {"query after the port", "?x=1", "http", "POST /?x=1 HTTP/1.1\r\n"},
        {"fragment", "/info.asmx#results", "http", "POST /info.asmx HTTP/1.1\r\n"},
        {"query and fragment", "?x=1#results", "Http", "POST /?x=1 HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(answerWith(queryResponseAnswer("reached")));
        const std::string endpoint =
            std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + c.endpoint;
        const KovraRun run = Run({"--endpoint", endpoint, "--query", "353325060000001"});
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, "reached\n");
        const std::string request = server.request();
        EXPECT_TRUE(request.starts_with(c.requestLine)) << request.substr(0, request.find('\n'));
        EXPECT_EQ(request.find('#'), std::string::npos);
    }
}

// The service address kept in config.ini ([Info] endpoint=): used by
// --query and --batch unless --endpoint is given, which wins for the run
// (and a stored address is then not even read); never written.
struct SettingCase {
    const char* name;
    const char* stored;  // "S": the setting's server; anything else as written
    bool option;         // --endpoint at the option's server
    bool batch;
    char reached;  // 'S' or 'O'
    friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
};

class EndpointSetting : public CommandLine, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(EndpointSetting, TheOptionWinsOverConfigIni) {
    LoopbackHttpServer bySetting(answerWith(queryResponseAnswer("S")));
    LoopbackHttpServer byOption(answerWith(queryResponseAnswer("O")));
    const std::string stored =
        std::string_view(GetParam().stored) == "S" ? bySetting.url() : GetParam().stored;
    const std::string config = "[Info]\nkey=\nendpoint=" + stored + "\n";
    Write("config.ini", config);
    Write("ids.txt", "353325060000001\n");
    std::vector<std::string> arguments{"--query", "353325060000001"};
    if (GetParam().batch) arguments = {"--batch", "ids.txt", "--format", "json"};
    if (GetParam().option) arguments.insert(arguments.end(), {"--endpoint", byOption.url()});
    const KovraRun run = Run(arguments);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.err, "");
    const std::string answer(1, GetParam().reached);
    if (GetParam().batch) {
        EXPECT_NE(run.out.find("\"answer\":\"" + answer + "\""), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out, answer + "\n");
    }
    EXPECT_EQ(bySetting.connections(), GetParam().reached == 'S' ? 1u : 0u);
    EXPECT_EQ(byOption.connections(), GetParam().reached == 'O' ? 1u : 0u);
    EXPECT_EQ(Read("config.ini"), config) << "the command line never writes config.ini";
}

INSTANTIATE_TEST_SUITE_P(
    Order, EndpointSetting,
    ::testing::Values(SettingCase{"QueryTakesTheSetting", "S", false, false, 'S'},
                      SettingCase{"QueryOptionOverSetting", "S", true, false, 'O'},
                      SettingCase{"BatchTakesTheSetting", "S", false, true, 'S'},
                      SettingCase{"BatchOptionOverSetting", "S", true, true, 'O'},
                      SettingCase{"OptionOverARefusedSetting", "ftp://shop.example/", true, false,
                                  'O'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLine, ARefusedSettingIsIgnoredWithOneWarningAndTheDefaultServes) {
    Write("config.ini", "[Info]\nendpoint=http://shop.example:0/info.asmx\n");
    const KovraRun run = Run({"--query", "353325060000001"});
    // Whatever the build's default answers (here, most likely nothing).
    EXPECT_TRUE(run.status == 0 || run.status == 1) << Describe(run);
    const std::string warning =
        "kovra: warning: ignored the endpoint in ./config.ini: the port must be a number from 1 "
        "to 65535; using " KOVRA_SERVICE_ENDPOINT "\n";
    EXPECT_TRUE(run.err.starts_with(warning)) << run.err;
    EXPECT_EQ(run.err.find("warning", warning.size()), std::string::npos) << "told once";
}

TEST_F(CommandLine, HelpStatesTheDefaultEndpointAndTheSetting) {
    const KovraRun help = Run({"--help"});
    ASSERT_EQ(help.status, 0) << Describe(help);
    for (const char* text : {"[Info] endpoint=", "./config.ini", KOVRA_SERVICE_ENDPOINT})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

TEST_F(CommandLine, ARefusedIdentifierExitsWith3AndSendsNothing) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("must not be asked")));
    // Fewer than 5 UTF-8 bytes, counted after the field's cut to 19 units.
    for (const char* identifier : {"", "1234", "新1", "    "}) {
        SCOPED_TRACE(identifier);
        const KovraRun run = Run({"--endpoint", server.url(), "--query", identifier});
        EXPECT_EQ(run.status, 3) << Describe(run);
        EXPECT_NE(run.err.find("identifier refused"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(CommandLine, QueryAnswersInUtf8WithLfAndTakesTheKeyFromItsSources) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    const std::string url = service.Endpoint();

    // No key anywhere: the free answer, and config.ini is not created.
    KovraRun run = Run({"--endpoint", url, "--query", "353325060000001"});
    ASSERT_EQ(run.status, 0) << Describe(run) << service.Log();
    EXPECT_EQ(run.out, kFreeAnswer);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(m_dir / "config.ini"));

    // The stored key, a key file, the key on standard input: each is spent.
    const std::string settings = "[Info]\r\nkey=KOVRA-DEMO-KEY\r\n";
    Write("config.ini", settings);
    Write("key.txt", "KOVRA-DEMO-KEY\n");
    struct Source {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
    };
    const Source sources[] = {
        {"config.ini", {}, {}},
        {"key file", {"--key-file", "key.txt"}, {}},
        {"standard input", {"--key-file", "-"}, "KOVRA-DEMO-KEY\r\n"},
    };
    int left = 99;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        std::vector<std::string> arguments{"--endpoint", url, "--query", "353325060000001"};
        arguments.insert(arguments.end(), source.arguments.begin(), source.arguments.end());
        run = Run(arguments, source.input);
        ASSERT_EQ(run.status, 0) << Describe(run);
        EXPECT_TRUE(run.out.starts_with("IMEI: 353325060000001\n型号: iPhone 6 (A1586)\n"));
        EXPECT_NE(run.out.find("购买日期: 2015-01-20\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("剩余查询次数: " + std::to_string(left--) + "\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find('\r'), std::string::npos);
    }
    // A key file's key is used, not the stored one, which nothing rewrites.
    Write("other-key.txt", "NO-SUCH-KEY");
    run = Run({"--endpoint", url, "--query", "353325060000001", "--key-file", "other-key.txt"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(run.out.find("查询密钥无效"), std::string::npos) << run.out;
    EXPECT_EQ(Read("config.ini"), settings);

    // --output: the same bytes in the file, nothing on standard output.
    Write("config.ini", "");
    run = Run({"--endpoint", url, "--query", "353325060000001", "--output", "answer.txt"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Read("answer.txt"), kFreeAnswer);

    // A run with nothing to show leaves an existing --output file as it was.
    Write("kept.txt", "earlier results\n");
    run = Run({"--endpoint", url, "--query", "abc", "--output", "kept.txt"});
    EXPECT_EQ(run.status, 3) << Describe(run);
    run = Run({"--endpoint", "http://127.0.0.1:1/info.asmx", "--query", "353325060000001",
               "--output", "kept.txt"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(Read("kept.txt"), "earlier results\n");
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().filename().string().find("kept.txt."), std::string::npos)
            << "left behind: " << entry.path();
}

TEST_F(CommandLine, ServiceFailuresExitWith1WithTheReason) {
    struct Case {
        const char* name;
        Script script;
        const char* says;
    };
    const std::string fault = httpResponse(
        "500 Internal Server Error",
        soap12Envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver"
                       "</SOAP-ENV:Value></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text "
                       "xml:lang=\"en\">maintenance until noon</SOAP-ENV:Text></SOAP-ENV:Reason>"
                       "</SOAP-ENV:Fault>"));
    const Case cases[] = {
        {"HTTP status", answerWith(httpResponse("503 Service Unavailable", "busy", "text/plain")),
         "HTTP status 503"},
        {"SOAP fault", answerWith(fault), "SOAP fault: maintenance until noon"},
        {"closed early", {Step::readRequest(), Step::close()}, "ended before the answer"},
        {"a hundred megabytes announced",
         answerWith("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                    "Content-Length: 104857600\r\n\r\n" +
                    soap12Envelope("<ns1:QueryResponse/>")),
         "lookup failed: the answer is larger than 256 KiB"},
        {"a negative length announced",
         answerWith("HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n"
                    "Content-Length: -1\r\n\r\n" +
                    soap12Envelope("<ns1:QueryResponse/>")),
         "lookup failed: the answer's Content-Length is not a length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(c.script);
        const KovraRun run = Run({"--endpoint", server.url(), "--query", "353325060000001"});
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const KovraRun run =
        Run({"--endpoint", "http://127.0.0.1:" + std::to_string(closedPort()) + "/info.asmx",
             "--query", "353325060000001"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_NE(run.err.find("service unreachable"), std::string::npos) << run.err;
}

// Answered, refused and failed in one batch against the real service: the
// paid lookup fails because another process holds the database's write lock
// (the service answers with a fault once its busy wait is over), the
// unrecognised identifier is answered without spending, the short one is
// refused. The results come in input order, the batch goes on after the
// failure, and the exit status says not everything was answered.
TEST_F(CommandLine, AMixedBatchAsCsvAndAsJsonLines) {
    // The paid lookup below meets a write lock held to the end: the server
    // gives it up after a short patience rather than the default 10 s.
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string(),
                          {"--busy-patience-ms", "300"});
    ASSERT_TRUE(service.Listening()) << service.Log();
    Write("ids.csv",
          "\xEF\xBB\xBF# identifier,note\r\n"
          "353325060000001,\"paid, fails\"\r\n"
          "abc\r\n"
          "\"ZZZZZ-Z\",unrecognised\r\n");
    Write("key.txt", "KOVRA-DEMO-KEY\n");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir / "kovra-server.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const KovraRun csv =
        Run({"--endpoint", service.Endpoint(), "--batch", "ids.csv", "--key-file", "key.txt"});
    const KovraRun json =
        Run({"--endpoint", service.Endpoint(), "--batch", "-", "--key-file", "key.txt", "--format",
             "json", "--jobs", "3", "--output", "out.jsonl"},
            Read("ids.csv"));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    const std::string unrecognised =
        "无法识别的 IMEI 或序列号\nIMEI 为 15 位数字，序列号为 10 至 12 "
        "位字母和数字\n本次未扣除查询次数";
    ASSERT_EQ(csv.status, 1) << Describe(csv);
    const std::string failure = "SOAP fault: 服务暂时无法查询，请稍后再试";
    const std::string expectedCsv =
        "identifier,status,answer\r\n"
        "353325060000001,failed," +
        failure +
        "\r\n"
        "abc,refused,fewer than 5 bytes: not an IMEI or a serial number\r\n"
        "ZZZZZ-Z,answered,\"" +
        unrecognised + "\"\r\n";
    EXPECT_EQ(csv.out, expectedCsv);
    EXPECT_NE(csv.err.find("2 of 3 identifiers not answered (1 refused, 1 failed)"),
              std::string::npos)
        << csv.err;

    ASSERT_EQ(json.status, 1) << Describe(json);
    EXPECT_EQ(json.out, "");
    const std::string expectedJson =
        "{\"identifier\":\"353325060000001\",\"status\":\"failed\",\"answer\":\"" + failure +
        "\"}\n"
        "{\"identifier\":\"abc\",\"status\":\"refused\",\"answer\":\"fewer than 5 bytes: not an "
        "IMEI or a serial number\"}\n"
        "{\"identifier\":\"ZZZZZ-Z\",\"status\":\"answered\",\"answer\":\"无法识别的 IMEI 或序列号"
        "\\nIMEI 为 15 位数字，序列号为 10 至 12 位字母和数字\\n本次未扣除查询次数\"}\n";
    EXPECT_EQ(Read("out.jsonl"), expectedJson);
}

TEST_F(CommandLine, ABatchOfManyWithJobsKeepsTheInputOrder) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    std::string ids;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // IMEIs of one TAC, each with its own serial part; answers differ.
        const std::string id = "3533250600" + std::to_string(10000 + i);
        ids += id + "\n";
        expected.push_back(id);
    }
    Write("ids.txt", ids);
    const KovraRun run =
        Run({"--endpoint", service.Endpoint(), "--batch", "ids.txt", "--jobs", "8"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> order;
    while (std::getline(lines, line)) {
        if (!line.starts_with("3533250600")) continue;
        const std::string id = line.substr(0, line.find(','));
        order.push_back(id);
        // Each row holds the answer for its own identifier.
        EXPECT_EQ(line, id + ",answered,\"IMEI: " + id);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(CommandLine, ProgressGoesToStandardErrorOnlyWhenItIsATerminal) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    Write("ids.txt", "353325060000001\nF2LXK0ABCD12\nH6WQ3K9MLD\n");
    const std::vector<std::string> arguments{"--endpoint", service.Endpoint(), "--batch",
                                             "ids.txt"};
    const KovraRun piped = Run(arguments);
    ASSERT_EQ(piped.status, 0) << Describe(piped);
    EXPECT_EQ(piped.err, "");
    const KovraRun terminal = Run(arguments, {}, true);
    ASSERT_EQ(terminal.status, 0) << Describe(terminal);
    EXPECT_NE(terminal.err.find("\rkovra: 3 of 3 looked up"), std::string::npos) << terminal.err;
    EXPECT_EQ(terminal.out, piped.out);
}

// Text from the service that could act on a terminal (escape sequences
// that retitle it or clear the screen, C1 controls, DEL) reaches a terminal
// only as visible escapes, and the one-line reasons on standard error never
// hold it raw; a pipe or a file gets the text exactly, CSV quoted and JSON
// escaped. A NUL does not cut an answer without a word.
TEST_F(CommandLine, ControlCharactersFromTheServiceReachATerminalOnlyAsEscapes) {
    // ESC ] 0 ; ... BEL retitles a terminal, ESC [ 2 J clears it, U+009B is CSI.
    const std::string xml = "Title\x1b]0;owned\x07 Clear\x1b[2J C1&#x9b;1m Del\x7f\tTab";
    const std::string exact =
        "Title\x1b]0;owned\x07 Clear\x1b[2J C1\xc2\x9b"
        "1m Del\x7f\tTab";
    const std::string shown = "Title\\x1b]0;owned\\x07 Clear\\x1b[2J C1\\x9b1m Del\\x7f\tTab";
    LoopbackHttpServer server(answerWith(queryResponseAnswer(xml)));
    Write("ids.txt", "353325060000001\n");
    const std::vector<std::string> query{"--endpoint", server.url(), "--query", "353325060000001"};
    const std::vector<std::string> batch{"--endpoint", server.url(), "--batch", "ids.txt"};
    // A terminal turns each LF into CR LF.
    auto lf = [](std::string text) {
        for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
        return text;
    };
    auto raw = [](const std::string& text) {
        return std::any_of(
                   text.begin(), text.end(),
                   [](char c) { return c == '\x1b' || c == '\x07' || c == '\x7f' || c == '\0'; }) ||
               text.find("\xc2\x9b") != std::string::npos;
    };

    KovraRun run = Run(query);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, exact + "\n");

    run = Run(query, {}, false, true);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(lf(run.out), shown + "\n");

    run = Run(batch);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "identifier,status,answer\r\n353325060000001,answered,\"" + exact + "\"\r\n");

    run = Run(batch, {}, false, true);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_NE(lf(run.out).find("353325060000001,answered,\"" + shown + "\""), std::string::npos)
        << run.out;
    EXPECT_FALSE(raw(run.out)) << run.out;

    std::vector<std::string> json = batch;
    json.insert(json.end(), {"--format", "json"});
    run = Run(json);
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out,
              "{\"identifier\":\"353325060000001\",\"status\":\"answered\",\"answer\":\"Title"
              "\\u001b]0;owned\\u0007 Clear\\u001b[2J C1\\u009b1m Del\\u007f\\tTab\"}\n");

    // A fault's reason, on standard error, terminal or not.
    LoopbackHttpServer faulty(answerWith(httpResponse(
        "500 Internal Server Error",
        soap12Envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Receiver"
                       "</SOAP-ENV:Value></SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text "
                       "xml:lang=\"en\">down\x1b[2J&#x9b;0m\x7f</SOAP-ENV:Text></SOAP-ENV:Reason>"
                       "</SOAP-ENV:Fault>"))));
    run = Run({"--endpoint", faulty.url(), "--query", "353325060000001"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_NE(run.err.find("SOAP fault: down\\x1b[2J\\x9b0m\\x7f"), std::string::npos) << run.err;
    EXPECT_FALSE(raw(run.err)) << run.err;

    // A NUL in the answer: refused with the reason, not cut.
    LoopbackHttpServer nul(answerWith(queryResponseAnswer("paid&#0;hidden")));
    run = Run({"--endpoint", nul.url(), "--query", "353325060000001"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("the answer holds a NUL character"), std::string::npos) << run.err;
}

// A key file is judged as ssh judges a private key: refused when others may
// change it, used with a warning when they may read it. Its one line may end
// as a batch file's lines do (LF, CR LF or CR).
TEST_F(CommandLine, KeyFilesByTheirPermissionsAndLineEnds) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("iPhone 12")));
    struct Case {
        const char* name;
        std::string bytes;
        int mode;
        int status;
        const char* says;  // on standard error; "" for nothing at all
    };
    const Case cases[] = {
        {"the owner's alone", "KOVRA-DEMO-KEY\n", 0600, 0, ""},
        {"readable by others", "KOVRA-DEMO-KEY\n", 0644, 0,
         "kovra: warning: the key file key.txt is readable by other users (mode 0644); chmod 600 "
         "key.txt\n"},
        {"writable by the group", "KOVRA-DEMO-KEY\n", 0620, 2,
         "refused --key-file: key.txt may be changed by other users (mode 0620)"},
        {"writable by all", "KOVRA-DEMO-KEY\n", 0602, 2,
         "refused --key-file: key.txt may be changed by other users (mode 0602)"},
        {"CR line ends", "KOVRA-DEMO-KEY\r\r", 0600, 0, ""},
        {"CR LF line ends", "KOVRA-DEMO-KEY\r\n\r\n", 0600, 0, ""},
        {"a second line after a CR", "KOVRA-DEMO-KEY\rK4Y\r", 0600, 2, "more than one line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("key.txt", c.bytes);
        ::chmod((m_dir / "key.txt").c_str(), static_cast<mode_t>(c.mode));
        const std::size_t before = server.connections();
        const KovraRun run = Run(
            {"--endpoint", server.url(), "--query", "353325060000001", "--key-file", "key.txt"});
        EXPECT_EQ(run.status, c.status) << Describe(run);
        if (*c.says == '\0') {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(run.out, "iPhone 12\n");
            EXPECT_NE(server.request(before).find("<ns1:key>KOVRA-DEMO-KEY</ns1:key>"),
                      std::string::npos);
        } else {
            EXPECT_EQ(server.connections(), before);
        }
    }
}

// The service answered (and a key's credit may be spent): when the answer
// cannot be written, the run says so with its own status and the answer is
// kept on standard error.
TEST_F(CommandLine, AFailedWriteExitsWith4AndKeepsTheAnswersOnStandardError) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("iPhone 12")));
    Write("ids.txt", "353325060000001\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
        std::string kept;
    };
    const Case cases[] = {
        {"an answer",
         {"--query", "353325060000001"},
         "cannot write the answer to /dev/full: ",
         "iPhone 12\n"},
        {"results",
         {"--batch", "ids.txt"},
         "cannot write the results to /dev/full: ",
         "identifier,status,answer\r\n353325060000001,answered,iPhone 12\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"--endpoint", server.url(), "--output", "/dev/full"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const KovraRun run = Run(arguments);
        EXPECT_EQ(run.status, 4) << Describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(c.kept)) << run.err;
    }
}

// The stored answers go straight to standard output, and a run can print
// them again: when they cannot be written, the run says why it exits 4.
TEST_F(CommandLine, HistoryToABrokenStandardOutputSaysWhy) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("iPhone 12")));
    const KovraRun query = Run({"--endpoint", server.url(), "--query", "353325060000001"});
    ASSERT_EQ(query.status, 0) << Describe(query);
    const struct {
        const char* redirect;
        const char* says;
    } cases[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        ChildOptions options;
        options.workingDirectory = m_dir;
        options.output = ChildOutput::Separate;
        ChildProcess kovra("/bin/sh",
                           {"-c", std::string("exec \"$0\" \"$@\" ") + c.redirect, KOVRA_EXE,
                            "--history", "353325060000001"},
                           options);
        EXPECT_EQ(kovra.Wait(60s), 4) << kovra.Error();
        EXPECT_EQ(kovra.Error(), std::string("kovra: cannot write the stored answers to standard "
                                             "output: ") +
                                     c.says + " (they stay in the history)\n");
    }
}

// A replaced results file keeps its mode; a new one is the owner's alone
// when a key was used (the answers are the key owner's), else it gets the
// usual mode.
TEST_F(CommandLine, ResultFilesKeepTheirModeAndAKeysAreTheOwnersAlone) {
    LoopbackHttpServer server(answerWith(queryResponseAnswer("iPhone 12")));
    Write("key.txt", "K3Y\n");
    fs::permissions(m_dir / "key.txt", fs::perms::owner_read | fs::perms::owner_write);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct Case {
        const char* name;
        int existing;  // the file's mode before the run; -1: no file
        bool keyed;
        int mode;
    };
    const Case cases[] = {
        {"new, without a key", -1, false, static_cast<int>(0666 & ~mask)},
        {"new, with a key", -1, true, 0600},
        {"an existing 0600 file", 0600, false, 0600},
        {"an existing 0640 file, with a key", 0640, true, 0640},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "out" + std::to_string(index++) + ".txt";
        if (c.existing >= 0) {
            Write(name, "earlier\n");
            ::chmod((m_dir / name).c_str(), static_cast<mode_t>(c.existing));
        }
        std::vector<std::string> arguments{"--endpoint",      server.url(), "--query",
                                           "353325060000001", "--output",   name};
        if (c.keyed) arguments.insert(arguments.end(), {"--key-file", "key.txt"});
        const KovraRun run = Run(arguments);
        ASSERT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(Read(name), "iPhone 12\n");
        struct stat st {};
        ASSERT_EQ(::stat((m_dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode)) << std::oct << st.st_mode;
    }
}

// Interrupted while its lookups run, a batch leaves neither its file written
// aside nor a changed results file, and ends by the signal as before.
TEST_F(CommandLine, ASignalDuringABatchLeavesNoTemporaryFile) {
    Write("ids.txt", "353325060000001\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        Write("res.csv", "earlier results\n");
        LoopbackHttpServer server(Script{Step::readRequest(), Step::silence()});
        ChildOptions options;
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        options.workingDirectory = m_dir;
        options.output = ChildOutput::Separate;
        ChildProcess kovra(
            KOVRA_EXE, {"--endpoint", server.url(), "--batch", "ids.txt", "--output", "res.csv"},
            options);
        // The request has come: the results are being written aside.
        ASSERT_FALSE(server.request().empty()) << kovra.Error();
        auto aside = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(m_dir)) {
                if (entry.path().filename().string().starts_with("res.csv."))
                    names.push_back(entry.path().filename().string());
            }
            return names;
        };
        EXPECT_EQ(aside().size(), 1u);
        EXPECT_EQ(kovra.Stop(signal), 128 + signal) << kovra.Error();
        EXPECT_EQ(aside(), std::vector<std::string>{});
        EXPECT_EQ(Read("res.csv"), "earlier results\n");
    }
}

class CommandLineTls : public CommandLine {
protected:
    void SetUp() override {
        CommandLine::SetUp();
        m_authority.WriteCertificate(m_dir / "ca.pem");
    }
    TestAuthority m_authority{"Kovra test authority"};
};

TEST_F(CommandLineTls, HttpsAnswersOnlyWhenTheCertificateVerifies) {
    {
        TlsAnswerServer server(m_authority.Issue({"localhost"}),
                               queryResponseAnswer("iPhone 12&#xD;&#xA;A2403"));
        const KovraRun run =
            Run({"--endpoint", server.url(), "--cafile", "ca.pem", "--query", "353325060000001"});
        ASSERT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(run.out, "iPhone 12\nA2403\n");
    }
    TestAuthority stranger("Unknown authority");
    struct Case {
        const char* name;
        Credentials credentials;
        std::vector<std::string> extra;
    };
    const Case cases[] = {
        {"wrong host name", m_authority.Issue({"other.example"}), {"--cafile", "ca.pem"}},
        {"unknown authority", stranger.Issue({"localhost"}), {"--cafile", "ca.pem"}},
        {"expired", m_authority.Issue({"localhost"}, -48h, -24h), {"--cafile", "ca.pem"}},
        {"authority not given", m_authority.Issue({"localhost"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsAnswerServer server(c.credentials, queryResponseAnswer("must not be read"));
        std::vector<std::string> arguments{"--endpoint", server.url(), "--query",
                                           "353325060000001"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const KovraRun run = Run(arguments);
        EXPECT_EQ(run.status, 1) << Describe(run);
        EXPECT_NE(run.err.find("certificate"), std::string::npos) << run.err;
        // One line, though OpenSSL's own texts hold line breaks.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(server.requests(), 0);
    }
}

// The server's name as RFC 6125 checks it: the certificate's
// subjectAltName, never its CN beside one; an address only by an IP entry.
TEST_F(CommandLineTls, HttpsTakesOnlyTheNamesTheCertificateGives) {
    struct Case {
        const char* name;
        Credentials credentials;
        const char* host;
        int status;
    };
    const Case cases[] = {
        {"the CN beside a subjectAltName",
         m_authority.IssueNamed("localhost", {"DNS:nothing.invalid"}), "localhost", 1},
        {"a wildcard for an address", m_authority.IssueNamed("kovra", {"DNS:*.0.0.1"}), "127.0.0.1",
         1},
        {"an IP entry for its address", m_authority.IssueNamed("kovra", {"IP:127.0.0.1"}),
         "127.0.0.1", 0},
        {"a DNS entry for its name", m_authority.IssueNamed("kovra", {"DNS:localhost"}),
         "localhost", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsAnswerServer server(c.credentials, queryResponseAnswer("named"));
        const KovraRun run = Run(
            {"--endpoint", server.url(c.host), "--cafile", "ca.pem", "--query", "353325060000001"});
        EXPECT_EQ(run.status, c.status) << Describe(run);
        if (c.status == 0) {
            EXPECT_EQ(run.out, "named\n");
        } else {
            EXPECT_NE(run.err.find("certificate"), std::string::npos) << run.err;
            EXPECT_EQ(server.requests(), 0);
        }
    }
}

}  // namespace
}  // namespace kovra::test

namespace kovra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The history and the credits it saves. Credits are counted in the server's
// own database: what the keys hold before and after.
class HistoryCommandLine : public CommandLine {
protected:
    std::int64_t Credits() const {
        return SqliteNumber((m_dir / "kovra-server.db").string(),
                            "SELECT sum(credits) FROM query_key");
    }
    // Entries in history.db of the folder (-1: unreadable).
    std::int64_t HistoryCount(const fs::path& dir) const {
        return SqliteNumber((dir / "history.db").string(), "SELECT count(*) FROM answer");
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_F(HistoryCommandLine, ABatchSpendsOnlyWhatItMustAndReusePaidSpendsNothingTheSecondTime) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    const std::string url = service.Endpoint();
    Write("key.txt", "KOVRA-DEMO-KEY\n");
    ::chmod((m_dir / "key.txt").c_str(), 0600);
    const std::int64_t start = Credits();
    ASSERT_GT(start, 0);

    // A paid answer to be known later.
    KovraRun run = Run({"--endpoint", url, "--query", "353325060000001", "--key-file", "key.txt"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(Credits(), start - 1);

    // A repeated identifier, a known one, a wrong check digit (7 expected),
    // a fresh one and a short one: two credits.
    Write("ids.txt",
          "353325060000019\n353325060000019\n353325060000001\n353325060000028\n"
          "353325060000035\nabc\n");
    const std::vector<std::string> batch{
        "--endpoint", url,        "--batch", "ids.txt",      "--key-file",
        "key.txt",    "--format", "json",    "--reuse-paid", "--skip-bad-check-digit"};
    run = Run(batch);
    ASSERT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(Credits(), start - 3);
    std::vector<std::string> statuses;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        statuses.push_back(line.substr(0, line.find(",\"answer\"")));
    const std::vector<std::string> expected{
        R"({"identifier":"353325060000019","status":"answered")",
        R"({"identifier":"353325060000019","status":"answered")",
        R"({"identifier":"353325060000001","status":"history")",
        R"({"identifier":"353325060000028","status":"refused")",
        R"({"identifier":"353325060000035","status":"answered")",
        R"({"identifier":"abc","status":"refused")"};
    EXPECT_EQ(statuses, expected) << run.out;
    EXPECT_NE(run.out.find("IMEI check digit should be 7, not 8"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",\"answered_at\":\"20"), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.out, "\"answered_at\""), 1U);

    // The second run: everything paid for is known.
    run = Run(batch);
    ASSERT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(Credits(), start - 3) << "nothing spent";
    EXPECT_EQ(Count(run.out, "\"status\":\"history\""), 4U) << run.out;

    // Without the options, everything is sent as before, each identifier
    // once: four lookups, the wrong check digit among them, which this
    // service does not charge.
    const std::int64_t before = Credits();
    run = Run({"--endpoint", url, "--batch", "ids.txt", "--key-file", "key.txt"});
    ASSERT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(Credits(), before - 3);
    EXPECT_EQ(Count(run.out, ",answered,"), 5U) << run.out;
    EXPECT_EQ(HistoryCount(m_dir), 1 + 2 + 4);

    // Owner only, and never the key.
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / "history.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    for (const char* name : {"history.db", "history.db-wal"})
        EXPECT_EQ(Read(name).find("KOVRA-DEMO-KEY"), std::string::npos) << name;
}

TEST_F(HistoryCommandLine, HistoryPrintsTheStoredAnswersNewestFirst) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    const std::string url = service.Endpoint();
    Write("key.txt", "KOVRA-DEMO-KEY\n");
    ::chmod((m_dir / "key.txt").c_str(), 0600);
    ASSERT_EQ(Run({"--endpoint", url, "--query", "353325060000001"}).status, 0);
    ASSERT_EQ(
        Run({"--endpoint", url, "--query", "353325060000001", "--key-file", "key.txt"}).status, 0);

    KovraRun run = Run({"--history", "353325060000001"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const std::size_t paid = run.out.find(" paid, ");
    const std::size_t free = run.out.find(" free (127.0.0.1)\n");
    ASSERT_NE(paid, std::string::npos) << run.out;
    ASSERT_NE(free, std::string::npos) << run.out;
    EXPECT_LT(paid, free) << "newest first";
    EXPECT_NE(run.out.find("credits left (127.0.0.1)\nIMEI: 353325060000001\n"), std::string::npos)
        << run.out;

    run = Run({"--history", "353325060000001", "--format", "json"});
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(Count(run.out, "\n"), 2U);
    EXPECT_TRUE(run.out.starts_with("{\"identifier\":\"353325060000001\",\"answered_at\":\"20"))
        << run.out;
    EXPECT_NE(run.out.find("\"paid\":true,\"credits_left\":"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"paid\":false,\"credits_left\":null,\"host\":\"127.0.0.1\""),
              std::string::npos)
        << run.out;

    run = Run({"--history", "H6WQ3K9MLD"});
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.out, "");
    fs::create_directory(m_dir / "elsewhere");
    ChildOptions options;
    options.workingDirectory = m_dir / "elsewhere";
    ChildProcess none(KOVRA_EXE, {"--history", "353325060000001"}, options);
    EXPECT_EQ(none.Wait(60s), 1) << none.Output();
    EXPECT_FALSE(fs::exists(m_dir / "elsewhere" / "history.db")) << "reading makes no history";
    EXPECT_EQ(Run({"--history", "x", "--format", "csv"}).status, 2);
    EXPECT_EQ(Run({"--reuse-paid"}).status, 2);
}

TEST_F(HistoryCommandLine, TwoBatchesWithJobsWritingAtOnceLoseNoEntry) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    std::string ids;
    for (int i = 0; i < 60; ++i) ids += "3533250600" + std::to_string(10000 + i) + "\n";
    Write("ids.txt", ids);
    ChildOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.workingDirectory = m_dir;
    options.output = ChildOutput::Separate;
    const std::vector<std::string> arguments{"--endpoint", service.Endpoint(), "--batch",
                                             "ids.txt",    "--jobs",           "4"};
    ChildProcess first(KOVRA_EXE, arguments, options);
    ChildProcess second(KOVRA_EXE, arguments, options);
    EXPECT_EQ(first.Wait(60s), 0) << first.Error();
    EXPECT_EQ(second.Wait(60s), 0) << second.Error();
    EXPECT_EQ(first.Error(), "");
    EXPECT_EQ(second.Error(), "");
    EXPECT_EQ(HistoryCount(m_dir), 120);
}

// A history that cannot be kept: the lookups go on, told once.
struct BrokenHistoryCase {
    const char* name;
    void (*make)(const fs::path& dir);
};

void PrintTo(const BrokenHistoryCase& c, std::ostream* os) { *os << c.name; }

class BrokenHistory : public HistoryCommandLine,
                      public ::testing::WithParamInterface<BrokenHistoryCase> {};

TEST_P(BrokenHistory, NeverStopsALookup) {
    ServerProcess service(KOVRA_SERVER_EXE, (m_dir / "kovra-server.db").string());
    ASSERT_TRUE(service.Listening()) << service.Log();
    const fs::path dir = m_dir / "work";
    fs::create_directory(dir);
    GetParam().make(dir);
    ChildOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.workingDirectory = dir;
    options.output = ChildOutput::Separate;
    // Root writes anywhere: a folder read-only for another user.
    if (std::string(GetParam().name) == "ReadOnlyFolder" && ::geteuid() == 0) {
        options.uid = 65534;
        options.gid = 65534;
    }
    std::ofstream(m_dir / "ids.txt") << "353325060000001\nH6WQ3K9MLD\n353325060000019\n";
    ::chmod((m_dir / "ids.txt").c_str(), 0644);
    ::chmod(m_dir.c_str(), 0755);
    ChildProcess query(KOVRA_EXE, {"--endpoint", service.Endpoint(), "--query", "353325060000001"},
                       options);
    ASSERT_EQ(query.Wait(60s), 0) << query.Error();
    EXPECT_EQ(query.Output(), kFreeAnswer);
    EXPECT_EQ(Count(query.Error(), "warning: the answers are not kept in the history"), 1U)
        << query.Error();

    ChildProcess batch(
        KOVRA_EXE,
        {"--endpoint", service.Endpoint(), "--batch", (m_dir / "ids.txt").string(), "--jobs", "2"},
        options);
    ASSERT_EQ(batch.Wait(60s), 0) << batch.Error();
    EXPECT_EQ(Count(batch.Output(), ",answered,"), 3U) << batch.Output();
    EXPECT_EQ(Count(batch.Error(), "kovra: warning: the answers are not kept in the history"), 1U)
        << batch.Error();
    EXPECT_EQ(Count(batch.Error(), "\n"), 1U) << batch.Error();
    ::chmod(dir.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenHistory,
    ::testing::Values(BrokenHistoryCase{"ReadOnlyFolder",
                                        [](const fs::path& dir) { ::chmod(dir.c_str(), 0555); }},
                      BrokenHistoryCase{"CorruptFile",
                                        [](const fs::path& dir) {
                                            std::ofstream(dir / "history.db")
                                                << std::string(8192, '\x5a') << "not a database";
                                        }},
                      BrokenHistoryCase{"AnotherProgramsDatabase",
                                        [](const fs::path& dir) {
                                            sqlite3* db = nullptr;
                                            sqlite3_open((dir / "history.db").c_str(), &db);
                                            sqlite3_exec(db, "CREATE TABLE notes (text TEXT)",
                                                         nullptr, nullptr, nullptr);
                                            sqlite3_close(db);
                                        }},
                      BrokenHistoryCase{
                          "FolderInItsPlace",
                          [](const fs::path& dir) { fs::create_directory(dir / "history.db"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kovra::test
