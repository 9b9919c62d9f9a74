// SPDX-License-Identifier: GPL-3.0-or-later
// config.ini's service address: read and checked as --endpoint is, used
// only when it passes, never read when the option chose the endpoint, and
// never a crash whatever the file holds.
#include "ApplyEndpointSetting.h"
#include "EndpointSetting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "ServiceEndpoint.h"
#include "TempDir.h"

namespace kovra::test {
namespace {

// Where the lookups went before the setting was applied.
constexpr char kBefore[] = "http://127.0.0.1:9/before";

class EndpointSettingFixture : public ::testing::Test {
protected:
    void SetUp() override { setServiceEndpointForTesting(kBefore); }
    void TearDown() override { setServiceEndpointForTesting(""); }

    void WriteConfig(const std::string& bytes) const {
        std::ofstream(m_temp.Path() / "config.ini", std::ios::binary) << bytes;
    }

    TempDir m_temp{"kovra-endpoint-setting"};
    CurrentDirectory m_current{m_temp.Path()};
};

// A file's bytes, NULs included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// A UTF-16LE file with its byte-order mark, of ASCII text.
std::string Utf16File(std::string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

struct SettingCase {
    const char* name;
    std::string file;     // config.ini's bytes
    std::string refused;  // why the stored address is refused; empty: not refused
    std::string used;     // the endpoint afterwards
    friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
};

class EndpointSettingTest : public EndpointSettingFixture,
                            public ::testing::WithParamInterface<SettingCase> {};

TEST_P(EndpointSettingTest, IsUsedOnlyWhenItPassesTheOptionsCheck) {
    WriteConfig(GetParam().file);
    EXPECT_EQ(ApplyEndpointSetting(), GetParam().refused);
    EXPECT_STREQ(serviceEndpoint(), GetParam().used.c_str());
    EXPECT_EQ(ReadEndpointSetting().refused, GetParam().refused);
}

const std::string kLong = "http://a.example/" + std::string(3000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, EndpointSettingTest,
    ::testing::Values(
        SettingCase{"Empty", "", "", kBefore},
        SettingCase{"OnlyTheKey", "[Info]\nkey=KOVRA-DEMO-KEY\n", "", kBefore},
        SettingCase{"EmptyValue", "[Info]\nendpoint=\n", "", kBefore},
        SettingCase{"OtherSection", "[Other]\nendpoint=http://a.example/\n", "", kBefore},
        SettingCase{"Http", "[Info]\nkey=K\nendpoint=http://10.0.0.5:22689/info.asmx\n", "",
                    "http://10.0.0.5:22689/info.asmx"},
        SettingCase{"HttpsNormalized",
                    "[info]\r\nENDPOINT = HTTPS://kovra.shop.example/info.asmx#top\r\n", "",
                    "https://kovra.shop.example/info.asmx"},
        SettingCase{"Quoted", "[Info]\nendpoint=\"http://[::1]:8080/info.asmx\"\n", "",
                    "http://[::1]:8080/info.asmx"},
        SettingCase{"Utf16File", Utf16File("[Info]\r\nendpoint=http://h/\r\n"), "", "http://h/"},
        SettingCase{"OtherScheme", "[Info]\nendpoint=ftp://a.example/\n",
                    "only http:// and https:// addresses are accepted", kBefore},
        SettingCase{"NoHost", "[Info]\nendpoint=http://\n", "the address has no host", kBefore},
        SettingCase{"UserPart", "[Info]\nendpoint=https://user:secret@a.example/\n",
                    "the address must not hold a user name or password", kBefore},
        SettingCase{"BlankInside", "[Info]\nendpoint=http://a.example/a b\n",
                    "the address holds a blank, a control character or a character outside "
                    "ASCII (percent-encode it)",
                    kBefore},
        SettingCase{"NotAscii", "[Info]\nendpoint=http://\xE4\xBE\x8B\xE5\xAD\x90.cn/\n",
                    "the address holds a blank, a control character or a character outside "
                    "ASCII (percent-encode it)",
                    kBefore},
        SettingCase{"BadPort", "[Info]\nendpoint=http://a.example:0/\n",
                    "the port must be a number from 1 to 65535", kBefore},
        SettingCase{"TooLong", "[Info]\nendpoint=" + kLong + "\n",
                    "the address is longer than 1000 characters", kBefore},
        SettingCase{"NotUtf8", "[Info]\nendpoint=http://a\xFF\xFE.example/\n",
                    "the address holds a blank, a control character or a character outside "
                    "ASCII (percent-encode it)",
                    kBefore},
        SettingCase{"Binary", Bytes("\0\x01[Info\xFF]\0endpoint\n=\n\n["), "", kBefore},
        SettingCase{"NulInValue", Bytes("[Info]\nendpoint=http://a.example/\0x\n"),
                    "the address holds a blank, a control character or a character outside "
                    "ASCII (percent-encode it)",
                    kBefore}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointSettingFixture, TheOptionWinsAndTheSettingIsNotEvenRead) {
    WriteConfig("[Info]\nendpoint=ftp://refused.example/\n");
    chooseServiceEndpointByOption("http://127.0.0.1:9/option");
    EXPECT_EQ(ApplyEndpointSetting(), "");
    EXPECT_STREQ(serviceEndpoint(), "http://127.0.0.1:9/option");
    WriteConfig("[Info]\nendpoint=http://127.0.0.1:9/setting\n");
    EXPECT_EQ(ApplyEndpointSetting(), "");
    EXPECT_STREQ(serviceEndpoint(), "http://127.0.0.1:9/option");
}

TEST_F(EndpointSettingFixture, SomethingElseInPlaceOfTheFileIsNoSetting) {
    namespace fs = std::filesystem;
    const fs::path file = m_temp.Path() / "config.ini";
    fs::create_directory(file);
    EXPECT_EQ(ApplyEndpointSetting(), "");
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(ApplyEndpointSetting(), "") << "a pipe neither hangs nor counts";
    fs::remove(file);
    WriteConfig("[Info]\nendpoint=http://a.example/\n");
    fs::permissions(file, fs::perms::none);
    // Root reads it all the same.
    const bool root = ::geteuid() == 0;
    EXPECT_EQ(ApplyEndpointSetting(), "");
    EXPECT_STREQ(serviceEndpoint(), root ? "http://a.example/" : kBefore);
}

}  // namespace
}  // namespace kovra::test
