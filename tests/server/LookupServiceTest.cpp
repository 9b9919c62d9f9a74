// SPDX-License-Identifier: GPL-3.0-or-later
// What the service answers, driven without the network: checks of version
// and checksum, the answer texts, and what a key costs.
#include <gtest/gtest.h>

#include <vector>

#include "FailingStore.h"
#include "LookupService.h"
#include "SeedData.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"

using namespace kovra::server;
using kovra::test::ChecksumOf;
using kovra::test::FailingStore;

namespace {

// Splits on CR LF only: a bare LF stays inside a line, and text without CR LF, or empty text, is a
// single line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

// Only a whole line that is equal counts, not a part of one.
bool HasLine(const std::string& text, const std::string& line) {
    for (const auto& l : Lines(text)) {
        if (l == line) return true;
    }
    return false;
}

// Each test gets a fresh SQLite database in its own folder, opened with the demo key.
class LookupServiceTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The tests below rely on kDemoKey holding kDemoCredits in this database.
        m_db = SqliteStore::Open(m_dir.File("kovra-server.db"), &error, DemoKey::With);
        ASSERT_TRUE(m_db) << error;
        m_service = std::make_unique<LookupService>(*m_db);
    }

    // The request holds pointers to the caller's strings, so they must outlive the Answer call.
    // The checksum is always right here, so only the key and version vary.
    LookupReply Ask(const std::string& str, const std::string* key = nullptr,
                    const std::string& ver = "1.0") {
        QueryRequest request;
        request.str = &str;
        request.key = key;
        request.ver = &ver;
        request.t = ChecksumOf(str);
        return m_service->Answer(request);
    }

    kovra::test::TempDir m_dir;
    std::unique_ptr<SqliteStore> m_db;
    std::unique_ptr<LookupService> m_service;
};

// The version must equal "1.0" exactly: a trailing space or a plain "1" is refused too.
TEST_F(LookupServiceTest, WrongVersionIsASenderFault) {
    const std::string str = "013327001234568";
    for (const char* ver : {"2.0", "", "1.0 ", "1"}) {
        const LookupReply reply = Ask(str, nullptr, ver);
        EXPECT_EQ(reply.type, LookupReply::Type::SenderFault) << ver;
        EXPECT_NE(reply.text.find("版本"), std::string::npos);
    }
    // Here ver is never set at all.
    QueryRequest missing;
    missing.str = &str;
    missing.t = ChecksumOf(str);
    EXPECT_EQ(m_service->Answer(missing).type, LookupReply::Type::SenderFault);
}

TEST_F(LookupServiceTest, ChecksumMustMatchTheBytesAsSent) {
    const std::string str = "013327001234568";
    const std::string ver = "1.0";
    QueryRequest request;
    request.str = &str;
    request.ver = &ver;
    // Flipping the lowest bit gives a checksum that is off by one bit.
    request.t = ChecksumOf(str) ^ 1;
    const LookupReply reply = m_service->Answer(request);
    EXPECT_EQ(reply.type, LookupReply::Type::SenderFault);
    EXPECT_NE(reply.text.find("校验"), std::string::npos);
    EXPECT_STREQ(reply.outcome, "fault-checksum");

    // Full-width input: t covers the full-width bytes, not the normalised text.
    const std::string wide = "０１３３２７００１２３４５６８";
    request.str = &wide;
    request.t = ChecksumOf("013327001234568");
    EXPECT_EQ(m_service->Answer(request).type, LookupReply::Type::SenderFault);
    request.t = ChecksumOf(wide);
    EXPECT_EQ(m_service->Answer(request).type, LookupReply::Type::Answer);
}

// Each case gives the input, the expected identifier kind, and lines that must appear somewhere in
// the answer.
TEST_F(LookupServiceTest, FreeAnswersOneFactPerLine) {
    struct Case {
        const char* str;
        const char* kind;
        std::vector<std::string> lines;
    } cases[] = {
        {"013327001234568",
         "imei",
         {"IMEI: 013327001234568", "型号: iPhone 5 (A1428)", "类型分配码 (TAC): 01332700",
          "校验位: 正确"}},
        {"490154203237518", "imei", {"型号: 未收录 (TAC 49015420)"}},
        {"013327001234567", "imei-invalid", {"IMEI 无效: 校验位错误，请核对后重新输入"}},
        {"79049ABCA4S",
         "serial-old",
         {"序列号: 79049ABCA4S", "格式: 旧式序列号 (11 位)", "生产地: 未知 (代码 79)",
          "生产日期: 2010 年第 49 周", "型号: iPhone 4 16GB 黑色"}},
        {"F17QH2XYG5MQ",
         "serial-old",
         {"格式: 旧式序列号 (12 位)", "生产地: 中国 郑州 (富士康)", "生产日期: 2015 年第 40 周",
          "型号: iPhone 6 16GB 深空灰色"}},
        {"C02K2ABCZZZZ", "serial-old", {"型号: 未收录 (型号代码 ZZZZ)"}},
        {"H6WQ3K9MLD",
         "serial-new",
         {"序列号: H6WQ3K9MLD", "格式: 新式随机序列号 (10 位)", "此格式不含可解码的生产信息"}},
        {"no such identifier", "unknown", {"无法识别的 IMEI 或序列号"}},
        {"", "unknown", {"无法识别的 IMEI 或序列号"}},
    };
    for (const Case& c : cases) {
        const LookupReply reply = Ask(c.str);
        ASSERT_EQ(reply.type, LookupReply::Type::Answer) << c.str;
        EXPECT_STREQ(reply.identifierKind, c.kind) << c.str;
        EXPECT_STREQ(reply.outcome, "answered");
        // Only presence is checked, not order, nor that there are no other lines.
        for (const auto& line : c.lines)
            EXPECT_TRUE(HasLine(reply.text, line)) << c.str << ": " << line;
        // Lines are joined by CR LF: no bare LF, no trailing break.
        for (std::size_t i = reply.text.find('\n'); i != std::string::npos;
             i = reply.text.find('\n', i + 1)) {
            // The i > 0 test keeps text[i - 1] inside the string when the text starts with a LF.
            EXPECT_TRUE(i > 0 && reply.text[i - 1] == '\r') << c.str;
        }
        // Every case answers with at least one line, so back() has a character to read.
        EXPECT_NE(reply.text.back(), '\n');
    }
}

// A key with three credits: one paid lookup adds the device record and leaves two.
TEST_F(LookupServiceTest, PaidAnswerAddsTheRecordAndSpendsOneCredit) {
    ASSERT_TRUE(m_db->AddKey("PAID-3", 3));
    const std::string key = "PAID-3";
    const LookupReply reply = Ask("353325060000001", &key);
    ASSERT_EQ(reply.type, LookupReply::Type::Answer);
    EXPECT_STREQ(reply.outcome, "paid");
    for (const char* line : {"型号: iPhone 6 (A1586)", "购买日期: 2015-01-20", "购买国家: 中国",
                             "保修状态: 已过保修期", "激活锁: 开启", "剩余查询次数: 2"}) {
        EXPECT_TRUE(HasLine(reply.text, line)) << line;
    }
    // The store agrees with the count printed in the answer.
    EXPECT_EQ(m_db->Credits(key), 2);

    // A device the registry does not know still costs its credit.
    const LookupReply unknown = Ask("490154203237518", &key);
    EXPECT_TRUE(HasLine(unknown.text, "设备记录: 无此设备的记录"));
    EXPECT_TRUE(HasLine(unknown.text, "剩余查询次数: 1"));
}

// An unknown key still gets the free answer plus a notice and is charged nothing.
TEST_F(LookupServiceTest, KeysThatCannotPay) {
    const std::string wrong = "NO-SUCH-KEY";
    const LookupReply invalid = Ask("H6WQ3K9MLD", &wrong);
    EXPECT_TRUE(HasLine(invalid.text, "查询密钥无效"));
    EXPECT_TRUE(HasLine(invalid.text, "序列号: H6WQ3K9MLD"));
    EXPECT_STREQ(invalid.outcome, "key-invalid");

    ASSERT_TRUE(m_db->AddKey("ONE", 1));
    const std::string one = "ONE";
    EXPECT_STREQ(Ask("H6WQ3K9MLD", &one).outcome, "paid");
    // A one-credit key pays once; the next ask gets the free answer with an exhausted notice and
    // no record lines.
    const LookupReply exhausted = Ask("H6WQ3K9MLD", &one);
    EXPECT_TRUE(HasLine(exhausted.text, "查询密钥的次数已用完"));
    EXPECT_EQ(exhausted.text.find("激活锁"), std::string::npos);
    EXPECT_STREQ(exhausted.outcome, "key-exhausted");
    // The balance stays at zero rather than going negative.
    EXPECT_EQ(m_db->Credits(one), 0);
}

// An IMEI with a wrong check digit and text that is no identifier are not looked up, so the demo
// key keeps all its credits.
TEST_F(LookupServiceTest, NothingIsSpentOnWhatIsNotLookedUp) {
    const std::string key(kDemoKey);
    for (const char* str : {"013327001234567", "garbage!"}) {
        const LookupReply reply = Ask(str, &key);
        EXPECT_TRUE(HasLine(reply.text, "本次未扣除查询次数")) << str;
    }
    EXPECT_EQ(m_db->Credits(kDemoKey), kDemoCredits);
}

// A key that is empty or only spaces counts as no key, and the answer carries a hint. A padded
// real key is trimmed and pays.
TEST_F(LookupServiceTest, EmptyOrBlankKeyMeansNoKey) {
    for (const std::string key : {"", "   "}) {
        const LookupReply reply = Ask("H6WQ3K9MLD", &key);
        EXPECT_STREQ(reply.outcome, "answered");
        EXPECT_NE(reply.text.find("提示"), std::string::npos);
    }
    const std::string padded = " " + std::string(kDemoKey) + " ";
    EXPECT_STREQ(Ask("H6WQ3K9MLD", &padded).outcome, "paid");
}

// A database that cannot be asked must not yield an answer that says the
// model or the device is unknown, nor charge for one.
TEST(LookupWithoutDatabase, NeedingTheDatabaseIsAFaultAndCostsNothing) {
    // Each case names the store call that fails, the input, whether a key is sent, the expected
    // outcome, and how many times Spend is called. A failing Spend still counts once.
    struct Case {
        FailingStore::Call failing;
        const char* str;
        bool withKey;
        const char* outcome;
        int spends;
    } cases[] = {
        {FailingStore::Tac, "013327001234568", false, "fault-database", 0},
        {FailingStore::Serial, "79049ABCA4S", false, "fault-database", 0},
        {FailingStore::Device_, "013327001234568", true, "fault-database", 0},
        {FailingStore::Spend, "H6WQ3K9MLD", true, "fault-database", 1},
        // What needs no database still answers.
        {FailingStore::Tac, "H6WQ3K9MLD", false, "answered", 0},
        {FailingStore::Tac, "013327001234567", false, "answered", 0},
        {FailingStore::Tac, "no such identifier", true, "answered", 0},
        {FailingStore::None, "013327001234568", true, "paid", 1},
    };
    const std::string ver = "1.0";
    const std::string key = "SHOP-KEY";
    for (const Case& c : cases) {
        // A fresh store per case, so spends counts only that case's calls.
        FailingStore store(c.failing);
        LookupService service(store);
        const std::string str = c.str;
        QueryRequest request;
        request.str = &str;
        request.key = c.withKey ? &key : nullptr;
        request.ver = &ver;
        request.t = ChecksumOf(str);
        const LookupReply reply = service.Answer(request);
        EXPECT_STREQ(reply.outcome, c.outcome) << c.str;
        EXPECT_EQ(store.spends, c.spends) << c.str;
        // The flag must be set exactly when the outcome is a database fault.
        const bool databaseFault = std::string_view(c.outcome) == "fault-database";
        EXPECT_EQ(reply.databaseFailed, databaseFault) << c.str;  // what the operator hears of
        if (databaseFault) {
            EXPECT_EQ(reply.type, LookupReply::Type::ReceiverFault) << c.str;
            // The client gets one fixed text, with no details of the failure.
            EXPECT_EQ(reply.text, "服务暂时无法查询，请稍后再试");
        } else {
            EXPECT_EQ(reply.type, LookupReply::Type::Answer) << c.str;
        }
    }
}

}  // namespace
