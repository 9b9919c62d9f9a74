// SPDX-License-Identifier: GPL-3.0-or-later
// Which store --db opens, how a database is named in messages (never with
// its password), and the key secret's record in the database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DeviceStore.h"
#include "SeedData.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"
#include "StoreTestSupport.h"

using namespace kovra::server;
using kovra::test::ClosedPort;

namespace {

struct NameCase {
    const char* name;
    const char* database;
    const char* printable;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DatabaseName : public testing::TestWithParam<NameCase> {};

TEST_P(DatabaseName, IsPrintedWithoutItsPassword) {
    EXPECT_EQ(PrintableDatabase(GetParam().database), GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseName,
    testing::Values(
        NameCase{"SqliteFile", "/var/lib/kovra/kovra-server.db", "/var/lib/kovra/kovra-server.db"},
        NameCase{"SqliteFileLookingLikeAUri", "postgres.db:pw@x", "postgres.db:pw@x"},
        NameCase{"UserAndPassword", "postgresql://kovra:s3cret@db.example:5432/kovra",
                 "postgresql://kovra@db.example:5432/kovra"},
        NameCase{"ShortScheme", "postgres://kovra:p%40ss@db/kovra", "postgres://kovra@db/kovra"},
        NameCase{"PasswordParameter",
                 "postgresql://db/kovra?sslmode=verify-full&password=s3cret&connect_timeout=3",
                 "postgresql://db/kovra?sslmode=verify-full&connect_timeout=3"},
        NameCase{"PasswordParameterSpelledInPercents",
                 "postgresql://db/kovra?pass%77ord=s3cret&sslpassword=k3y&sslmode=require",
                 "postgresql://db/kovra?sslmode=require"},
        NameCase{"OnlyPasswordParameter", "postgresql:///kovra?password=s3cret",
                 "postgresql:///kovra"},
        NameCase{"SeveralHosts", "postgresql://kovra:s3cret@h1:5432,h2:5433/kovra",
                 "postgresql://kovra@h1:5432,h2:5433/kovra"},
        NameCase{"NoPassword", "postgresql://kovra@db/kovra", "postgresql://kovra@db/kovra"},
        NameCase{"SocketFolder", "postgresql:///kovra?host=/run/postgresql",
                 "postgresql:///kovra?host=/run/postgresql"},
        NameCase{"SchemeInCapitals", "POSTGRESQL://kovra:s3cret@db/kovra",
                 "postgresql://kovra@db/kovra"},
        NameCase{"KeyValuePairs",
                 "host=127.0.0.1 port=5432 user=kovra password=s3cret dbname=kovra",
                 "host=127.0.0.1 port=5432 user=kovra dbname=kovra"},
        NameCase{"KeyValueQuotedPasswordWithBlanks",
                 "host=db password = 's3 \\'cret' sslpassword=k3y dbname=kovra",
                 "host=db dbname=kovra"},
        NameCase{"KeyValueLibpqCannotRead", "host=db password=s3 cret", "host=db ..."},
        NameCase{"AnotherScheme", "mysql://kovra:s3cret@db/kovra", "mysql://kovra@db/kovra"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FormCase {
    const char* name;
    const char* database;
    DatabaseForm form;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class DatabaseForms : public testing::TestWithParam<FormCase> {};

TEST_P(DatabaseForms, AreToldApartAsLibpqTellsThem) {
    EXPECT_EQ(FormOf(GetParam().database), GetParam().form);
    EXPECT_EQ(IsPostgres(GetParam().database),
              GetParam().form == DatabaseForm::PostgresUri ||
                  GetParam().form == DatabaseForm::PostgresKeywords);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseForms,
    testing::Values(FormCase{"Uri", "postgresql://db/kovra", DatabaseForm::PostgresUri},
                    FormCase{"ShortScheme", "postgres:///kovra", DatabaseForm::PostgresUri},
                    FormCase{"SchemeInCapitals", "POSTGRESQL://x", DatabaseForm::PostgresUri},
                    FormCase{"SchemeInMixedCase", "Postgres://x", DatabaseForm::PostgresUri},
                    FormCase{"KeyValuePairs", "host=db dbname=kovra",
                             DatabaseForm::PostgresKeywords},
                    FormCase{"ServiceName", "service=kovra", DatabaseForm::PostgresKeywords},
                    FormCase{"FileNameWithEquals", "./kovra=1.db", DatabaseForm::PostgresKeywords},
                    FormCase{"File", "kovra-server.db", DatabaseForm::SqliteFile},
                    FormCase{"FileNamedAfterPostgres", "postgresql.db", DatabaseForm::SqliteFile},
                    FormCase{"SchemeWithOneSlash", "postgresql:/db", DatabaseForm::SqliteFile},
                    FormCase{"Empty", "", DatabaseForm::SqliteFile},
                    FormCase{"AnotherScheme", "mysql://db/kovra", DatabaseForm::NotADatabase},
                    FormCase{"SchemeAfterAFolder", "./postgres://x", DatabaseForm::NotADatabase}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenStore, APostgresDatabaseThatCannotBeUsedIsRefusedWithoutThePassword) {
    kovra::test::TempDir dir;
    const std::string secret = dir.File("secret");
    const std::string password = "Tr0ub4dor-and-3";
    const std::string reachable = "postgresql://kovra:" + password + "@127.0.0.1:" +
                                  std::to_string(ClosedPort()) + "/kovra";
    struct Case {
        std::string database;
        std::string secretFile;
        const char* says;
    } cases[] = {
        // Every server of a service must share the secret: no default for it.
        {reachable, "", "--secret-file"},
        {reachable, secret, "cannot connect to PostgreSQL"},
        {reachable + "?sslmode=nonsense", secret, "sslmode"},
        {"postgresql://kovra:" + password + "@127.0.0.1:port/kovra", secret, "port"},
        // The other forms libpq takes, and what is neither a file nor those.
        {"POSTGRESQL://kovra:" + password + "@127.0.0.1:" + std::to_string(ClosedPort()) + "/kovra",
         secret, "cannot connect to PostgreSQL"},
        {"host=127.0.0.1 port=" + std::to_string(ClosedPort()) +
             " user=kovra password=" + password + " dbname=kovra",
         secret, "cannot connect to PostgreSQL"},
        {"host=127.0.0.1 password=" + password, "", "--secret-file"},
        {"host=127.0.0.1 password=" + password + " sslmode", secret, "connection string"},
        {"mysql://kovra:" + password + "@127.0.0.1/kovra", secret, "neither"},
        {"kovra=1.db", "", "cannot hold \"=\""},
    };
    // Run where a SQLite file would be made: none may be.
    kovra::test::TempDir workingFolder;
    kovra::test::CurrentDirectory inside(workingFolder.Path());
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(OpenStore(c.database, c.secretFile, &error)) << c.database;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find(password), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(PrintableDatabase(c.database).find(password), std::string::npos);
    }
    // Nothing was made for a database that was never reached.
    EXPECT_FALSE(std::filesystem::exists(secret));
    EXPECT_TRUE(std::filesystem::is_empty(workingFolder.Path()));
}

TEST(OpenStore, ASqliteFileTakesItsSecretFromWhereItIsToldOrFromBesideIt) {
    kovra::test::TempDir dir;
    const std::string path = dir.File("kovra.db");
    const std::string elsewhere = dir.File("shared.secret");
    {
        std::string error;
        auto store = OpenStore(path, elsewhere, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->AddKey("SHOP-1", 5));
    }
    EXPECT_TRUE(std::filesystem::exists(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(path + ".secret"));

    std::string error;
    auto again = OpenStore(path, elsewhere, &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->Credits("SHOP-1"), 5);
    again.reset();

    // Beside the file there is no secret, and the keys need one: refused,
    // and none is made up.
    EXPECT_FALSE(OpenStore(path, "", &error));
    EXPECT_NE(error.find(path + ".secret is missing"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path + ".secret"));
}

TEST(OpenStore, ASecretOtherThanTheKeysWereStoredWithIsRefused) {
    kovra::test::TempDir dir;
    const std::string path = dir.File("kovra.db");
    {
        std::string error;
        ASSERT_TRUE(SqliteStore::Open(path, &error, DemoKey::With)) << error;  // a key is stored
    }
    const std::string other = dir.File("other.secret");
    std::ofstream(other) << "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";
    std::string error;
    EXPECT_FALSE(OpenStore(path, other, &error));
    EXPECT_NE(error.find(other + " does not match the keys in the database"), std::string::npos)
        << error;

    // Once no key is left, the file still records its secret: another one
    // would make the keys that servers running with the first one add
    // unknown to them.
    {
        auto db = SqliteStore::Open(path, &error);
        ASSERT_TRUE(db) << error;
        ASSERT_EQ(db->RemoveKey(kovra::server::kDemoKey), true);
    }
    EXPECT_FALSE(OpenStore(path, other, &error));
    EXPECT_NE(error.find(other + " does not match"), std::string::npos) << error;
    auto store = OpenStore(path, "", &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->AddKey("NEW", 2));
}

}  // namespace
