// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's command line for keys and model tables, the CSV files of
// the model tables, and who may ask the admin paths.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "AdminAccess.h"
#include "ModelFile.h"
#include "ServerCommandLine.h"

using namespace kovra::server;

namespace {

CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kovra-server");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(InventoryCommandLine, ReadsTheKeyCommandsAndTheirTerms) {
    const CommandLine add = Parse({"--add-key", "K", "--credits", "5", "--label", "维修店 A",
                                   "--expires", "2025-02-28", "--daily-limit", "50"});
    ASSERT_EQ(add.error, "");
    EXPECT_EQ(add.terms.label, "维修店 A");
    EXPECT_EQ(add.terms.expires, "2025-02-28");
    EXPECT_EQ(add.terms.dailyLimit, 50);

    const CommandLine set = Parse({"--set-key", "12", "--expires", "never", "--daily-limit=none"});
    ASSERT_EQ(set.error, "");
    EXPECT_EQ(set.action, CommandLine::Action::SetKey);
    EXPECT_EQ(set.keyId, 12);
    EXPECT_TRUE(set.terms.clearExpires);
    EXPECT_TRUE(set.terms.clearDailyLimit);
    EXPECT_FALSE(set.terms.label);

    EXPECT_EQ(Parse({"--list-keys", "--format", "json"}).format, CommandLine::Format::Json);
    EXPECT_EQ(Parse({"--key-history", "3"}).action, CommandLine::Action::KeyHistory);
    EXPECT_EQ(Parse({"--remove-key-id", "3"}).action, CommandLine::Action::RemoveKeyId);
    EXPECT_EQ(Parse({"--import-tac", "t.csv"}).file, "t.csv");
    EXPECT_EQ(Parse({"--import-serial-models", "s.csv"}).action,
              CommandLine::Action::ImportSerialModels);
    EXPECT_EQ(Parse({"--export-tac"}).action, CommandLine::Action::ExportTac);
    EXPECT_EQ(Parse({"--admin-allow", "10.0.0.0/8", "--admin-allow", "::1"}).options.adminAllow,
              (std::vector<std::string>{"10.0.0.0/8", "::1"}));
}

TEST(InventoryCommandLine, RefusesWhatCannotBeMeant) {
    const std::vector<std::vector<const char*>> wrong = {
        {"--set-key", "1"},  // nothing to change
        {"--set-key", "x", "--label", "A"},
        {"--set-key", "0", "--label", "A"},
        {"--add-key", "K", "--credits", "5", "--expires", "2025-02-30"},
        {"--add-key", "K", "--credits", "5", "--expires", "never"},
        {"--add-key", "K", "--credits", "5", "--daily-limit", "0"},
        {"--add-key", "K", "--credits", "5", "--label",
         "12345678901234567890123456789012345678901234567890123456789012345"},
        {"--list-keys", "--label", "A"},
        {"--list-keys", "--format", "xml"},
        {"--add-key", "K", "--credits", "5", "--format", "json"},
        {"--list-keys", "--export-tac"},
        {"--import-tac"},
        {"--admin-allow", "10.0.0.0/33"},
        {"--admin-allow", "example.org"},
    };
    for (const auto& args : wrong) {
        std::string shown;
        for (const char* arg : args) shown += std::string(arg) + " ";
        EXPECT_NE(Parse(args).error, "") << shown;
    }
}

struct AccessCase {
    const char* name;
    std::vector<std::string> allowed;
    const char* peer;
    bool allows;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AdminAccessTest : public testing::TestWithParam<AccessCase> {};

sockaddr_storage Address(const char* text) {
    sockaddr_storage address{};
    if (std::strchr(text, ':')) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &in6.sin6_addr);
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        inet_pton(AF_INET, text, &in.sin_addr);
    }
    return address;
}

TEST_P(AdminAccessTest, AllowsOnlyThePeersNamed) {
    EXPECT_EQ(AdminAccess(GetParam().allowed).Allows(Address(GetParam().peer)), GetParam().allows);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AdminAccessTest,
    testing::Values(AccessCase{"LoopbackByDefault", {}, "127.0.0.1", true},
                    AccessCase{"AnyOf127ByDefault", {}, "127.3.2.1", true},
                    AccessCase{"Ipv6LoopbackByDefault", {}, "::1", true},
                    AccessCase{"OthersNotByDefault", {}, "10.0.0.1", false},
                    AccessCase{"MappedIpv4Loopback", {}, "::ffff:127.0.0.1", true},
                    AccessCase{"InsideANetwork", {"10.1.0.0/16"}, "10.1.200.3", true},
                    AccessCase{"OutsideANetwork", {"10.1.0.0/16"}, "10.2.0.1", false},
                    AccessCase{"OddPrefix", {"192.168.0.0/23"}, "192.168.1.9", true},
                    AccessCase{"OddPrefixOutside", {"192.168.0.0/23"}, "192.168.2.9", false},
                    AccessCase{"NamedReplacesTheDefault", {"10.0.0.1"}, "127.0.0.1", false},
                    AccessCase{"Ipv6Network", {"fd00::/8"}, "fd12::5", true},
                    AccessCase{"Ipv4NetworkNotIpv6Peer", {"0.0.0.0/0"}, "fd12::5", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelFileTest, ReadsQuotedFieldsHeadersAndLineEnds) {
    std::string error;
    const auto rows = ReadModelFile(
        "\xEF\xBB\xBFtac,model\r\n12345678, Phone A \r\n\r\n23456789,\"Phone \"\"B\"\", 5G\"\n",
        ModelTable::Tac, &error);
    ASSERT_EQ(rows.size(), 2u) << error;
    EXPECT_EQ(rows[0].model, "Phone A");
    EXPECT_EQ(rows[1].model, "Phone \"B\", 5G");
    EXPECT_EQ(WriteModelFile(rows, ModelTable::Tac),
              "tac,model\n12345678,Phone A\n23456789,\"Phone \"\"B\"\", 5G\"\n");
    const auto again =
        ReadModelFile(WriteModelFile(rows, ModelTable::Tac), ModelTable::Tac, &error);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].model, rows[1].model);

    const auto codes = ReadModelFile("dx3,型号 一\nAB12,x\n", ModelTable::SerialModel, &error);
    ASSERT_EQ(codes.size(), 2u) << error;
    EXPECT_EQ(codes[0].code, "DX3");
    EXPECT_TRUE(ReadModelFile("tac,model\n", ModelTable::Tac, &error).empty());
    EXPECT_EQ(error, "the file holds no rows");
    EXPECT_TRUE(ReadModelFile("12345678,\"open\n", ModelTable::Tac, &error).empty());
    EXPECT_EQ(error, "line 1: a double quote is not closed");
    EXPECT_TRUE(ReadModelFile("12345678,a\tb\n", ModelTable::Tac, &error).empty());
    EXPECT_EQ(error, "line 1: the model holds a control character");
    // 128 characters (of three bytes each) are allowed, 129 are not.
    std::string longest;
    for (int i = 0; i < 128; ++i) longest += "型";
    EXPECT_EQ(ReadModelFile("12345678," + longest + "\n", ModelTable::Tac, &error).size(), 1u);
    EXPECT_TRUE(ReadModelFile("12345678," + longest + "型\n", ModelTable::Tac, &error).empty());
}

}  // namespace
