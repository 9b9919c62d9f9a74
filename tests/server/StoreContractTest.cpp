// SPDX-License-Identifier: GPL-3.0-or-later
// The two stores behind the lookups, the SQLite file and a PostgreSQL
// database, held to the same behaviour: the same seed, the same answers,
// the same credits. Then what only a server on PostgreSQL meets: the
// database going away and coming back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "DeviceStore.h"
#include "KeyResults.h"
#include "PostgresCluster.h"
#include "SeedData.h"
#include "ServerTestSupport.h"

using namespace kovra::server;
using kovra::test::CreditsAfter;

namespace {

kovra::test::PostgresCluster* g_cluster = nullptr;

class StoreContract : public testing::TestWithParam<const char*> {
protected:
    // One cluster for the suite, started by the first test that needs it;
    // under ctest, a database in the run's cluster instead.
    static void TearDownTestSuite() {
        delete g_cluster;
        g_cluster = nullptr;
    }

    void SetUp() override {
        if (IsPostgres()) {
            if (!g_cluster) g_cluster = new kovra::test::PostgresCluster({.shared = true});
            ASSERT_TRUE(g_cluster->Running()) << g_cluster->Problem();
            // A database of its own for each test, empty as on a first start;
            // the suite's database names it apart from other processes'.
            static std::atomic<int> count{0};
            const std::string name = g_cluster->Database() + "_" + std::to_string(++count);
            ASSERT_TRUE(g_cluster->Sql("CREATE DATABASE " + name + " OWNER kovra", "postgres"))
                << g_cluster->Problem();
            m_database = "postgresql://kovra:" + g_cluster->Password() + "@127.0.0.1:" +
                         std::to_string(g_cluster->Port()) + "/" + name;
            m_name = name;
        } else {
            m_database = m_dir.File("kovra-server.db");
        }
        m_secret = m_dir.File("secret");
    }

    bool IsPostgres() const { return std::string_view(GetParam()) == "Postgres"; }

    // Changes the database from outside the store, as an operator would.
    bool Change(const std::string& sql) {
        if (IsPostgres()) return g_cluster->Sql(sql, m_name).has_value();
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(m_database.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    std::unique_ptr<DeviceStore> Open() {
        std::string error;
        auto store = OpenStore(m_database, m_secret, &error, DemoKey::With);
        EXPECT_TRUE(store) << error;
        return store;
    }

    // Six connections spend from one key of 200 credits at once, each until
    // the key is exhausted, by spendOnce (the status of one spend; none when
    // it failed): every credit is taken exactly once.
    void ExpectEachCreditTakenOnce(
        const std::function<std::optional<SpendStatus>(DeviceStore&)>& spendOnce) {
        auto setup = Open();
        ASSERT_TRUE(setup);
        constexpr int kCredits = 200;
        ASSERT_EQ(CreditsAfter(setup->AddKey("SHARED", kCredits)), kCredits);
        constexpr int kThreads = 6;
        std::atomic<int> spent{0}, exhausted{0}, other{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                std::string error;
                auto store = OpenStore(m_database, m_secret, &error);
                if (!store) {
                    ++other;
                    return;
                }
                for (;;) {
                    const std::optional<SpendStatus> status = spendOnce(*store);
                    if (status == SpendStatus::Spent) {
                        ++spent;
                    } else {
                        (status == SpendStatus::Exhausted ? exhausted : other)++;
                        return;
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(spent, kCredits);
        EXPECT_EQ(exhausted, kThreads);
        EXPECT_EQ(other, 0);
        EXPECT_EQ(setup->Credits("SHARED"), 0);
    }

    kovra::test::TempDir m_dir;
    std::string m_database;
    std::string m_name;  // of the PostgreSQL database
    std::string m_secret;
};

TEST_P(StoreContract, ANewDatabaseHoldsTheWholeSeed) {
    auto store = Open();
    ASSERT_TRUE(store);
    for (const SeedModel& row : SeedTacs()) {
        bool failed = true;
        EXPECT_EQ(store->TacModel(row.code, &failed), std::string(row.model)) << row.code;
        EXPECT_FALSE(failed);
    }
    for (const SeedModel& row : SeedSerialModels()) {
        EXPECT_EQ(store->SerialModel(row.code), std::string(row.model)) << row.code;
    }
    for (const SeedDevice& row : SeedDevices()) {
        const auto record = store->Device(row.id);
        ASSERT_TRUE(record) << row.id;
        EXPECT_EQ(record->model, row.model);
        EXPECT_EQ(record->purchaseDate, row.purchaseDate);
        EXPECT_EQ(record->purchaseCountry, row.purchaseCountry);
        EXPECT_EQ(record->warranty, row.warranty);
        EXPECT_EQ(record->activationLock, row.activationLock);
    }
    EXPECT_EQ(store->Credits(kDemoKey), kDemoCredits);

    // Absent is not a failure.
    bool failed = true;
    EXPECT_FALSE(store->TacModel("99999999", &failed));
    EXPECT_FALSE(failed);
    failed = true;
    EXPECT_FALSE(store->Device("no such device", &failed));
    EXPECT_FALSE(failed);

    // A second start neither seeds again nor loses anything.
    ASSERT_TRUE(store->AddKey("SHOP-1", 4));
    store.reset();
    auto again = Open();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Credits(kDemoKey), kDemoCredits);
    EXPECT_EQ(again->Credits("SHOP-1"), 4);
}

TEST_P(StoreContract, CreditsAreSpentOneByOneAndKeysAreAdministered) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Quotes and non-ASCII are data, never SQL.
    for (const std::string key : {"SHOP-7", "O'Brien\"; --", "钥匙-键"}) {
        EXPECT_EQ(CreditsAfter(store->AddKey(key, 2)), 2) << key;
        EXPECT_EQ(CreditsAfter(store->AddKey(key, 1)), 3) << key;
        for (std::int64_t left : {2, 1, 0}) {
            const SpendResult spent = store->SpendCredit(key);
            EXPECT_EQ(spent.status, SpendStatus::Spent) << key;
            EXPECT_EQ(spent.creditsLeft, left) << key;
        }
        EXPECT_EQ(store->SpendCredit(key).status, SpendStatus::Exhausted) << key;
        EXPECT_EQ(store->Credits(key), 0) << key;
        EXPECT_EQ(CreditsAfter(store->AddKey(key, 1)), 1) << key;  // topped up after running dry
        EXPECT_EQ(store->SpendCredit(key).status, SpendStatus::Spent) << key;

        EXPECT_EQ(store->RemoveKey(key), true) << key;
        EXPECT_EQ(store->RemoveKey(key), false) << key;  // none left: no failure
        EXPECT_EQ(store->SpendCredit(key).status, SpendStatus::UnknownKey) << key;
    }
    EXPECT_EQ(store->Credits(kDemoKey), kDemoCredits);  // no other key touched
}

TEST_P(StoreContract, ConnectionsSpendingFromOneKeyAtOnceTakeEachCreditOnce) {
    ExpectEachCreditTakenOnce([](DeviceStore& store) -> std::optional<SpendStatus> {
        return store.SpendCredit("SHARED").status;
    });
}

// A paid lookup reads what the separate reads give and spends as
// SpendCredit does, refusals included.
TEST_P(StoreContract, APaidLookupReadsAndSpendsAsTheSeparateCalls) {
    auto store = Open();
    ASSERT_TRUE(store);
    const SeedDevice& device = SeedDevices()[0];
    const SeedModel& tac = SeedTacs()[0];
    const SeedModel& serial = SeedSerialModels()[0];
    struct Case {
        const char* name;
        std::optional<ModelTable> table;
        std::string code, id;
    };
    const Case cases[] = {
        {"tac and device", ModelTable::Tac, std::string(tac.code), std::string(device.id)},
        {"serial model", ModelTable::SerialModel, std::string(serial.code),
         std::string(device.id)},
        {"device only", std::nullopt, "", std::string(device.id)},
        {"neither recorded", ModelTable::Tac, "99999999", "no such device"},
        {"quotes are data", ModelTable::SerialModel, "X'1", "O'Brien\"; --"},
    };
    ASSERT_EQ(CreditsAfter(store->AddKey("SHOP-9", 5)), 5);
    std::int64_t left = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PaidLookupResult paid = store->PaidLookup(c.table, c.code, c.id, "SHOP-9");
        EXPECT_FALSE(paid.failed);
        std::optional<std::string> model;
        if (c.table) {
            model =
                *c.table == ModelTable::Tac ? store->TacModel(c.code) : store->SerialModel(c.code);
        }
        EXPECT_EQ(paid.model, model);
        const auto record = store->Device(c.id);
        ASSERT_EQ(paid.record.has_value(), record.has_value());
        if (record) {
            EXPECT_EQ(paid.record->model, record->model);
            EXPECT_EQ(paid.record->purchaseDate, record->purchaseDate);
            EXPECT_EQ(paid.record->purchaseCountry, record->purchaseCountry);
            EXPECT_EQ(paid.record->warranty, record->warranty);
            EXPECT_EQ(paid.record->activationLock, record->activationLock);
        }
        EXPECT_EQ(paid.spent.status, SpendStatus::Spent);
        EXPECT_EQ(paid.spent.creditsLeft, --left);
    }
    EXPECT_EQ(store->Credits("SHOP-9"), 0);

    // The refusals, each with the record read and nothing spent.
    auto refusal = [&](std::string_view key) {
        const PaidLookupResult paid = store->PaidLookup(ModelTable::Tac, tac.code, device.id, key);
        EXPECT_FALSE(paid.failed) << key;
        EXPECT_EQ(paid.model, std::string(tac.model)) << key;
        EXPECT_TRUE(paid.record) << key;
        return paid.spent;
    };
    EXPECT_EQ(refusal("SHOP-9").status, SpendStatus::Exhausted);
    EXPECT_EQ(refusal("NO-SUCH-KEY").status, SpendStatus::UnknownKey);
    KeyTerms ended;
    ended.expires = "2001-02-03";
    ASSERT_TRUE(store->AddKey("ENDED", 3, ended));
    EXPECT_EQ(refusal("ENDED").status, SpendStatus::Expired);
    EXPECT_EQ(store->Credits("ENDED"), 3);
    KeyTerms limited;
    limited.dailyLimit = 1;
    ASSERT_TRUE(store->AddKey("LIMITED", 3, limited));
    EXPECT_EQ(refusal("LIMITED").status, SpendStatus::Spent);
    const SpendResult limit = refusal("LIMITED");
    EXPECT_EQ(limit.status, SpendStatus::DailyLimit);
    EXPECT_EQ(limit.dailyLimit, 1);
    EXPECT_EQ(store->Credits("LIMITED"), 2);
}

TEST_P(StoreContract, PaidLookupsFromManyConnectionsTakeEachCreditOnce) {
    const std::string id(SeedDevices()[0].id);
    ExpectEachCreditTakenOnce([&id](DeviceStore& store) -> std::optional<SpendStatus> {
        const PaidLookupResult result = store.PaidLookup(std::nullopt, "", id, "SHARED");
        if (result.failed) return std::nullopt;
        return result.spent.status;
    });
}

// A read that fails takes nothing.
TEST_P(StoreContract, APaidLookupWhoseReadFailsSpendsNothing) {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(CreditsAfter(store->AddKey("SHOP-3", 3)), 3);
    ASSERT_TRUE(Change("ALTER TABLE device RENAME TO device_away"));
    const PaidLookupResult paid =
        store->PaidLookup(ModelTable::Tac, SeedTacs()[0].code, SeedDevices()[0].id, "SHOP-3");
    EXPECT_TRUE(paid.failed);
    EXPECT_EQ(store->Credits("SHOP-3"), 3);
    ASSERT_TRUE(Change("ALTER TABLE device_away RENAME TO device"));
    const PaidLookupResult again =
        store->PaidLookup(ModelTable::Tac, SeedTacs()[0].code, SeedDevices()[0].id, "SHOP-3");
    EXPECT_FALSE(again.failed);
    EXPECT_EQ(again.spent.creditsLeft, 2);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, testing::Values("Sqlite", "Postgres"),
                         [](const auto& info) { return std::string(info.param); });

// Polls within a bound until the store answers again.
bool AnswersAgain(DeviceStore& store) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        bool failed = true;
        if (store.TacModel("01332700", &failed) && !failed) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A database of its own for each test, and the store's secret beside it;
// a test that stops PostgreSQL has a cluster of its own.
class PostgresStoreTest : public testing::Test {
protected:
    explicit PostgresStoreTest(bool ownCluster = false) : cluster({.shared = !ownCluster}) {}

    void SetUp() override { ASSERT_TRUE(cluster.Running()) << cluster.Problem(); }

    kovra::test::PostgresCluster cluster;
    kovra::test::TempDir dir;
    std::string error;
};

class PostgresOutageTest : public PostgresStoreTest {
protected:
    PostgresOutageTest() : PostgresStoreTest(true) {}
};

TEST_F(PostgresOutageTest, ALostDatabaseIsAFailureUntilItIsBackThenUsedAgain) {
    auto store = OpenStore(cluster.Uri(), dir.File("secret"), &error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(CreditsAfter(store->AddKey("SHOP-1", 10)), 10);

    for (const char* how : {"restart", "crash"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(std::string_view(how) == "restart" ? cluster.Stop() : cluster.Kill())
            << cluster.Problem();
        bool failed = false;
        EXPECT_FALSE(store->TacModel("01332700", &failed));
        EXPECT_TRUE(failed);
        EXPECT_EQ(store->SpendCredit("SHOP-1").status, SpendStatus::Error);
        EXPECT_FALSE(store->AddKey("SHOP-1", 1));
        const std::string why = store->LastError();
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find(cluster.Password()), std::string::npos) << why;

        ASSERT_TRUE(cluster.Start()) << cluster.Problem();
        // The first statement after the database is back goes to a new
        // connection: a restart ended the old one while it was idle.
        EXPECT_TRUE(AnswersAgain(*store)) << store->LastError();
    }
    // A restart between two lookups ends the idle connection; the next
    // lookup finds that out before it sends anything, and goes to a new one.
    ASSERT_TRUE(store->TacModel("01332700"));
    ASSERT_TRUE(cluster.Stop()) << cluster.Problem();
    ASSERT_TRUE(cluster.Start()) << cluster.Problem();
    bool failed = true;
    EXPECT_EQ(store->TacModel("01332700", &failed), "iPhone 5 (A1428)") << store->LastError();
    EXPECT_FALSE(failed);

    // Nothing that failed was counted.
    EXPECT_EQ(store->Credits("SHOP-1"), 10);
    EXPECT_EQ(store->SpendCredit("SHOP-1").creditsLeft, 9);
}

// The database is what all servers share (as a SQLite file is for the
// servers of one machine): a server started with another secret, or none,
// must not take it over even when no key is left, or the running servers'
// secret would become the wrong one.
TEST_F(PostgresStoreTest, TheRecordedSecretStaysWithoutKeys) {
    {
        auto store = OpenStore(cluster.Uri(), dir.File("secret"), &error, DemoKey::With);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(store->RemoveKey(kDemoKey), true);
    }
    const std::string other = dir.File("other");
    std::ofstream(other) << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    EXPECT_FALSE(OpenStore(cluster.Uri(), other, &error));
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;
    const std::string missing = dir.File("missing");
    EXPECT_FALSE(OpenStore(cluster.Uri(), missing, &error));
    EXPECT_NE(error.find(missing + " is missing"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(OpenStore(cluster.Uri(), dir.File("secret"), &error)) << error;
}

TEST_F(PostgresStoreTest, ADatabaseMadeByANewerServerIsRefused) {
    ASSERT_TRUE(OpenStore(cluster.Uri(), dir.File("secret"), &error)) << error;
    ASSERT_TRUE(cluster.Sql("UPDATE service_info SET value = '3' WHERE name = 'schema_version'"))
        << cluster.Problem();
    EXPECT_FALSE(OpenStore(cluster.Uri(), dir.File("secret"), &error));
    EXPECT_NE(error.find("newer kovra-server"), std::string::npos) << error;
}

}  // namespace
