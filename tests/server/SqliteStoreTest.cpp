// SPDX-License-Identifier: GPL-3.0-or-later
// The database: creation with seed data, credits, keys kept out of the file
// in the clear and stored with a secret beside it, databases of the earlier
// form, the write-ahead log kept small, and input that stays data.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Identifier.h"
#include "KeyResults.h"
#include "SeedData.h"
#include "StoreTestSupport.h"
#include "ServerTestSupport.h"
#include "SqliteStore.h"

using namespace kovra::server;
using kovra::test::CreditsAfter;
using kovra::test::Hex;
using kovra::test::PlainDigest;

namespace {

// Fixture giving each test a fresh temporary folder and a database path inside it; m_path is
// initialised from m_dir, which works only because m_dir is declared first.
class SqliteStoreTest : public testing::Test {
protected:
    // Opens with the demo key seeded; a failure is recorded with EXPECT rather than ASSERT and
    // comes back as a null pointer, which each caller then asserts on.
    std::unique_ptr<SqliteStore> OpenDb() {
        std::string error;
        auto db = SqliteStore::Open(m_path, &error, DemoKey::With);
        EXPECT_TRUE(db) << error;
        return db;
    }
    // The raw bytes of the database file, for searching for text that must not appear in the
    // clear; a missing file yields an empty string, which callers check for.
    std::string FileBytes() const {
        std::ifstream in(m_path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    kovra::test::TempDir m_dir;
    std::string m_path = m_dir.File("kovra-server.db");
};

TEST_F(SqliteStoreTest, NewFileHoldsTheSeed) {
    auto db = OpenDb();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->TacModel("01332700"), "iPhone 5 (A1428)");
    EXPECT_EQ(db->SerialModel("A4S"), "iPhone 4 16GB 黑色");
    EXPECT_EQ(db->SerialModel("G5MQ"), "iPhone 6 16GB 深空灰色");
    EXPECT_EQ(db->TacModel("99999999"), std::nullopt);
    const auto device = db->Device("H6WQ3K9MLD");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->model, "iPhone 13 (A2634)");
    EXPECT_TRUE(device->activationLock);
    EXPECT_EQ(db->Credits(kDemoKey), kDemoCredits);
    // The demo key must also pass the 14-character key rule checked by KeyRules below.
    EXPECT_LE(kDemoKey.size(), 14u);
}

TEST_F(SqliteStoreTest, SeedDevicesDecodeToTheirOwnTables) {
    // The sample registry must be reachable: every IMEI passes Luhn on a
    // known TAC, every older serial's model code is known.
    auto db = OpenDb();
    ASSERT_TRUE(db);
    // Each IMEI must resolve through its TAC and each older serial through its model code; newer
    // serials have nothing to look up, and any other kind fails the test.
    for (const SeedDevice& device : SeedDevices()) {
        const DecodedIdentifier id = DecodeIdentifier(NormaliseIdentifier(device.id));
        EXPECT_EQ(id.id, device.id);
        switch (id.kind) {
            case IdentifierKind::Imei:
                EXPECT_TRUE(db->TacModel(id.tac)) << device.id;
                break;
            case IdentifierKind::SerialOld:
                EXPECT_TRUE(db->SerialModel(id.modelCode)) << device.id;
                break;
            case IdentifierKind::SerialNew:
                break;
            default:
                ADD_FAILURE() << device.id << " does not decode";
        }
    }
}

// The inner scope closes the first store before the second open, so the reopened file must show
// the spent credit, proving no second seeding reset it.
TEST_F(SqliteStoreTest, ReopeningKeepsTheDataAndDoesNotSeedAgain) {
    {
        auto db = OpenDb();
        ASSERT_TRUE(db);
        EXPECT_EQ(db->SpendCredit(kDemoKey).creditsLeft, kDemoCredits - 1);
    }
    auto db = OpenDb();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Credits(kDemoKey), kDemoCredits - 1);
}

// Two credits give exactly two spends; the third reports Exhausted and the balance stays 0 rather
// than going negative.
TEST_F(SqliteStoreTest, CreditsAreSpentOneByOneAndNeverBelowZero) {
    auto db = OpenDb();
    ASSERT_TRUE(db);
    ASSERT_EQ(CreditsAfter(db->AddKey("two-credits", 2)), 2);
    auto first = db->SpendCredit("two-credits");
    EXPECT_EQ(first.status, SpendStatus::Spent);
    EXPECT_EQ(first.creditsLeft, 1);
    auto second = db->SpendCredit("two-credits");
    EXPECT_EQ(second.status, SpendStatus::Spent);
    EXPECT_EQ(second.creditsLeft, 0);
    EXPECT_EQ(db->SpendCredit("two-credits").status, SpendStatus::Exhausted);
    EXPECT_EQ(db->Credits("two-credits"), 0);
    EXPECT_EQ(db->SpendCredit("no-such-key").status, SpendStatus::UnknownKey);
}

TEST_F(SqliteStoreTest, AddingToAKeyTopsItUpAndRemovingDeletesIt) {
    auto db = OpenDb();
    ASSERT_TRUE(db);
    // 3 then 4 gives 7, so AddKey adds to an existing key instead of replacing it; removing twice
    // reports true and then false.
    EXPECT_EQ(CreditsAfter(db->AddKey("topped", 3)), 3);
    EXPECT_EQ(CreditsAfter(db->AddKey("topped", 4)), 7);
    EXPECT_EQ(db->RemoveKey("topped"), true);
    EXPECT_EQ(db->RemoveKey("topped"), false);
    EXPECT_EQ(db->SpendCredit("topped").status, SpendStatus::UnknownKey);
}

// The store is closed before the file is read, and neither the added key nor the demo key may
// appear anywhere in its bytes.
TEST_F(SqliteStoreTest, KeysAreNotStoredInTheClear) {
    {
        auto db = OpenDb();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->AddKey("SECRET-KEY-42", 5));
    }
    const std::string bytes = FileBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("SECRET-KEY-42"), std::string::npos);
    EXPECT_EQ(bytes.find(std::string(kDemoKey)), std::string::npos);
}

// The rows of a query through a connection of its own, "|" between columns.
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
    // Uses a connection of its own, so it sees what the store has committed to the file; if the
    // open fails it returns no rows, and sqlite3_close accepts the null handle left behind.
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Errors from the statement are ignored, so a failing query yields only the rows collected
        // before it failed, often none.
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int n, char** values, char**) {
                std::string row;
                for (int i = 0; i < n; ++i)
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

TEST_F(SqliteStoreTest, KeysAreStoredWithTheSecretBesideTheFile) {
    {
        auto db = OpenDb();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->AddKey("SECRET-KEY-42", 5));
    }
    // The secret lives at the database path plus ".secret", and both it and the database must be
    // readable and writable by the owner alone.
    const std::string secretPath = m_path + ".secret";
    EXPECT_EQ(KeySecret::PathFor(m_path), secretPath);
    // Masking with 0777 keeps only the permission bits of st_mode.
    struct stat st {};
    ASSERT_EQ(::stat(secretPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ifstream in(secretPath);
    std::string hex;
    std::getline(in, hex);
    // The first line is the 32-byte secret as 64 hex characters, decoded two characters per byte
    // below.
    ASSERT_EQ(hex.size(), 64u);
    unsigned char secret[32];
    for (int i = 0; i < 32; ++i)
        secret[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    const std::string key = "SECRET-KEY-42";
    // Recomputes HMAC-SHA256 of the key under that secret; the row is found under "hmac-sha256:"
    // plus the hex MAC, and its credits of 5 show it is the key just added.
    HMAC(EVP_sha256(), secret, 32, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
         mac, &size);
    EXPECT_EQ(Rows(m_path, "SELECT credits FROM query_key WHERE key_digest = 'hmac-sha256:" +
                               Hex(mac, size) + "'"),
              std::vector<std::string>{"5"});

    // Neither the plain digests of earlier versions nor the secret are in the file.
    const std::string bytes = FileBytes();
    ASSERT_FALSE(bytes.empty());
    // The database file must hold neither the plain digests of the added and demo keys nor the hex
    // secret itself.
    for (const std::string& absent : {PlainDigest(key), PlainDigest(std::string(kDemoKey)), hex}) {
        EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;
    }

    // A second database beside it gets a secret of its own.
    const std::string other = m_dir.File("other.db");
    // A null error pointer is accepted; the second database must write a 64-character secret that
    // differs from the first.
    ASSERT_TRUE(SqliteStore::Open(other, nullptr));
    std::ifstream otherIn(other + ".secret");
    std::string otherHex;
    std::getline(otherIn, otherHex);
    EXPECT_EQ(otherHex.size(), 64u);
    EXPECT_NE(otherHex, hex);
}

// A database as earlier versions wrote it: schema 1, plain SHA-256 digests,
// no secret file.
class OldFormatDatabase : public SqliteStoreTest {
protected:
    // Writes the five keys below into a database of the older form; the helper returns an empty
    // string on success.
    void SetUp() override {
        std::vector<std::pair<std::string, std::int64_t>> keys(std::begin(kKeys), std::end(kKeys));
        ASSERT_EQ(kovra::test::MakeOldFormatDatabase(m_path, keys), "");
    }

    // The form the key is stored in now: "plain", "hmac", or "" when absent.
    std::string StoredForm(const std::string& key) {
        // A plain digest is looked for directly in the file; otherwise a store is opened and asked
        // for the key's credits. OLD-EMPTY, with 0 credits, is expected to read as "hmac", so only
        // an absent key gives "".
        const auto plain =
            Rows(m_path, "SELECT 1 FROM query_key WHERE key_digest = '" + PlainDigest(key) + "'");
        if (!plain.empty()) return "plain";
        auto db = OpenDb();
        return db && db->Credits(key) ? "hmac" : "";
    }

    // Five keys, one for each path the test below takes: spend, add, remove, spend when empty, and
    // leave untouched.
    static constexpr std::pair<const char*, int> kKeys[] = {
        {"OLD-SPEND", 3}, {"OLD-ADD", 2}, {"OLD-GONE", 1}, {"OLD-EMPTY", 0}, {"OLD-IDLE", 9}};
};

// Opening the old file creates the secret and raises user_version to 2, while the seed data stays
// readable.
TEST_F(OldFormatDatabase, KeepsWorkingAndEachKeyIsReplacedOnItsFirstUse) {
    EXPECT_FALSE(std::filesystem::exists(KeySecret::PathFor(m_path)));
    auto db = OpenDb();
    ASSERT_TRUE(db);
    EXPECT_TRUE(std::filesystem::exists(KeySecret::PathFor(m_path)));
    EXPECT_EQ(Rows(m_path, "PRAGMA user_version"), std::vector<std::string>{"2"});
    EXPECT_EQ(db->TacModel("01332700"), "iPhone 5 (A1428)");

    // The first spend goes from 3 to 2 and rewrites the key in the new form; the next spend finds
    // it there and goes on to 1.
    const SpendResult spent = db->SpendCredit("OLD-SPEND");
    EXPECT_EQ(spent.status, SpendStatus::Spent);
    EXPECT_EQ(spent.creditsLeft, 2);
    EXPECT_EQ(StoredForm("OLD-SPEND"), "hmac");
    EXPECT_EQ(db->SpendCredit("OLD-SPEND").creditsLeft, 1);

    // Topping up adds to the old balance, 2 + 5 = 7, and rewrites the key as well.
    EXPECT_EQ(CreditsAfter(db->AddKey("OLD-ADD", 5)), 7);
    EXPECT_EQ(StoredForm("OLD-ADD"), "hmac");

    EXPECT_EQ(db->RemoveKey("OLD-GONE"), true);
    EXPECT_EQ(StoredForm("OLD-GONE"), "");

    // A refused spend also rewrites the key, and asking again gives the same refusal.
    EXPECT_EQ(db->SpendCredit("OLD-EMPTY").status, SpendStatus::Exhausted);
    EXPECT_EQ(StoredForm("OLD-EMPTY"), "hmac");
    EXPECT_EQ(db->SpendCredit("OLD-EMPTY").status, SpendStatus::Exhausted);

    EXPECT_EQ(db->SpendCredit("NOT-A-KEY").status, SpendStatus::UnknownKey);
    EXPECT_EQ(StoredForm("OLD-IDLE"), "plain");  // untouched until used
    EXPECT_EQ(db->Credits("OLD-IDLE"), 9);
    // Four rows remain: five keys minus OLD-GONE; spending the unknown NOT-A-KEY created no row.
    EXPECT_EQ(Rows(m_path, "SELECT count(*) FROM query_key"), std::vector<std::string>{"4"});
}

// Every file the server uses says whose it is in its header, "KOVR"; files
// of earlier versions gain it on their first use.
TEST_F(OldFormatDatabase, GainsKovrasApplicationIdAsANewFileHasIt) {
    const std::vector<std::string> kovra{std::to_string(0x4B4F5652)};
    // The older file starts with application id 0; one open is enough to set it, and a new file
    // has it from the start.
    EXPECT_EQ(Rows(m_path, "PRAGMA application_id"), std::vector<std::string>{"0"});
    ASSERT_TRUE(OpenDb());
    EXPECT_EQ(Rows(m_path, "PRAGMA application_id"), kovra);
    const std::string fresh = m_dir.File("new.db");
    std::string error;
    ASSERT_TRUE(SqliteStore::Open(fresh, &error)) << error;
    EXPECT_EQ(Rows(fresh, "PRAGMA application_id"), kovra);
}

// One way of finding the secret file at open: content is written to it if non-null,
// keysStoredWithIt keeps the demo key, opens is whether Open succeeds, and says is text the error
// must contain.
struct SecretCase {
    const char* name;
    const char* content;  // null: no file
    bool keysStoredWithIt;
    bool opens;
    const char* says;
    // Whether the file still records its secret; files of earlier versions
    // do not.
    bool recorded = true;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }

class SecretFile : public testing::TestWithParam<SecretCase> {};

// Makes a database with the demo key, optionally removes the key, optionally deletes the recorded
// secret check, then replaces the secret file before opening again without the demo key.
TEST_P(SecretFile, IsUsedCreatedOrMissedAsTheKeysRequire) {
    kovra::test::TempDir dir;
    const std::string path = dir.File("kovra-server.db");
    const std::string secret = KeySecret::PathFor(path);
    {
        std::string error;
        auto db = SqliteStore::Open(path, &error, DemoKey::With);
        ASSERT_TRUE(db) << error;
        if (!GetParam().keysStoredWithIt) {
            ASSERT_EQ(db->RemoveKey(kDemoKey), true);
        }
    }
    if (!GetParam().recorded) {
        // RETURNING 1 confirms that exactly one secret_check row was deleted.
        ASSERT_EQ(Rows(path, "DELETE FROM service_info WHERE name = 'secret_check' RETURNING 1"),
                  std::vector<std::string>{"1"});
    }
    std::filesystem::remove(secret);
    // The temporary stream is flushed and closed at the end of the statement; an empty content
    // string still leaves an empty file behind.
    if (GetParam().content) std::ofstream(secret) << GetParam().content;
    std::string error;
    auto db = SqliteStore::Open(path, &error);
    EXPECT_EQ(static_cast<bool>(db), GetParam().opens) << error;
    if (!GetParam().opens) {
        // A refusal must name the secret's path and its reason, and must neither create a missing
        // file nor remove an existing one.
        EXPECT_NE(error.find(secret), std::string::npos) << error;
        EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
        // A missing secret is not made up anew.
        EXPECT_EQ(std::filesystem::exists(secret), GetParam().content != nullptr);
    }
}

// Only a database without keys and without the recorded check opens, whether the secret file is
// missing or a different one; in every other case the secret is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretFile,
    testing::Values(SecretCase{"MissingWithKeys", nullptr, true, false, "is missing"},
                    // The file records the secret, keys or not: a lost one
                    // is not made up anew, nor another taken in its place.
                    SecretCase{"MissingWithoutKeys", nullptr, false, false, "is missing"},
                    SecretCase{"MissingWithoutKeysOrRecord", nullptr, false, true, "", false},
                    SecretCase{"Damaged", "not a secret\n", true, false, "damaged"},
                    SecretCase{"Short", "0123456789abcdef\n", false, false, "damaged"},
                    SecretCase{"Empty", "", false, false, "damaged"},
                    SecretCase{"AnotherValidSecretWithoutKeys",
                               "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
                               false, false, "does not match"},
                    SecretCase{"AnotherValidSecretWithoutKeysOrRecord",
                               "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
                               false, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteStoreTest, TheWriteAheadLogStaysSmall) {
    // The serving connections never checkpoint; the checkpointer must, also
    // while readers overlap one another all the time.
    auto db = OpenDb();
    ASSERT_TRUE(db);
    // A million credits, so the loop below never runs out of credits.
    ASSERT_TRUE(db->AddKey("LOG-KEY", 1'000'000));
    std::atomic<bool> done{false};
    // Two connections take turns so that one read transaction is always open: b begins before a
    // commits, and the other way round, so the checkpointer never finds a moment with no reader.
    std::thread readers([&] {
        sqlite3* a = nullptr;
        sqlite3* b = nullptr;
        sqlite3_open_v2(m_path.c_str(), &a, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_open_v2(m_path.c_str(), &b, SQLITE_OPEN_READWRITE, nullptr);
        // BEGIN alone is deferred; the SELECT is what starts the read snapshot. Return codes are
        // ignored throughout the thread.
        sqlite3_exec(a, "BEGIN; SELECT count(*) FROM query_key;", nullptr, nullptr, nullptr);
        while (!done) {
            sqlite3_exec(b, "BEGIN; SELECT count(*) FROM query_key;", nullptr, nullptr, nullptr);
            sqlite3_exec(a, "COMMIT", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sqlite3_exec(a, "BEGIN; SELECT count(*) FROM query_key;", nullptr, nullptr, nullptr);
            sqlite3_exec(b, "COMMIT", nullptr, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Ends the read transaction that a still has open when the loop stops, before both
        // connections are closed.
        sqlite3_exec(a, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(a);
        sqlite3_close(b);
    });
    const std::string wal = m_path + "-wal";
    std::uintmax_t largest = 0;
    // Enough spends for three times the 32 MiB of log that the checkpointer
    // lets pass before it holds off writers for a moment; within a bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long spends = 0;
    // Stops at 3 × 8192 = 24,576 spends or after 10 seconds, whichever comes first.
    while (spends < 3 * 8192 && std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(db->SpendCredit("LOG-KEY").status, SpendStatus::Spent);
        ++spends;
        std::error_code ignored;
        // The log's size is sampled every 64 spends, not after each one.
        if (spends % 64 == 0) largest = std::max(largest, std::filesystem::file_size(wal, ignored));
    }
    done = true;
    readers.join();
    // 64 << 20 is 64 MiB, twice the 32 MiB the checkpointer lets build up; the spend count is
    // printed to show how far the loop got.
    EXPECT_LT(largest, 64u << 20) << spends << " spends";
    // Every spend in the loop must show in the balance.
    EXPECT_EQ(db->Credits("LOG-KEY"), 1'000'000 - spends);
}

TEST_F(SqliteStoreTest, QuotesInInputAreData) {
    auto db = OpenDb();
    ASSERT_TRUE(db);
    // Quoted input used as a lookup value must match nothing instead of changing the query.
    EXPECT_EQ(db->TacModel("' OR '1'='1"), std::nullopt);
    EXPECT_EQ(db->Device("x' OR 1=1 --"), std::nullopt);
    const std::string hostile = "k'); DELETE FROM query_key; --";
    // The hostile key is stored and spent as an ordinary key; the demo key keeping its full
    // balance shows the embedded DELETE never ran.
    EXPECT_EQ(CreditsAfter(db->AddKey(hostile, 1)), 1);
    EXPECT_EQ(db->SpendCredit(hostile).status, SpendStatus::Spent);
    EXPECT_EQ(db->Credits(kDemoKey), kDemoCredits);
}

TEST_F(SqliteStoreTest, UnusableFilesAreReported) {
    std::string error;
    // A path whose folder does not exist must fail with an error text.
    EXPECT_FALSE(SqliteStore::Open(m_dir.File("missing-dir/kovra.db"), &error));
    EXPECT_FALSE(error.empty());

    {
        // 4096 bytes of 'x' are not an SQLite database, so opening them must fail with an error
        // too.
        std::ofstream junk(m_path, std::ios::binary);
        junk << std::string(4096, 'x');
    }
    error.clear();
    EXPECT_FALSE(SqliteStore::Open(m_path, &error));
    EXPECT_FALSE(error.empty());
}

struct KeyCase {
    const char* name;
    std::string key;
    bool acceptable;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyRules : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyRules, FollowTheClientsKeyField) {
    // KeyProblem returns an empty string for an acceptable key and a description otherwise.
    EXPECT_EQ(KeyProblem(GetParam().key).empty(), GetParam().acceptable);
}

// The limit is 14 UTF-16 units, not 14 bytes: 14 ASCII characters pass, 15 fail, and empty,
// blank-padded, control-character and invalid UTF-8 keys are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRules,
    testing::Values(KeyCase{"Demo", std::string(kDemoKey), true},
                    KeyCase{"FourteenAscii", std::string(14, 'k'), true},
                    KeyCase{"FifteenAscii", std::string(15, 'k'), false},
                    // 14 Chinese characters: 42 bytes, but 14 in the key field.
                    KeyCase{"FourteenChinese",
                            [] {
                                std::string s;
                                // Each of these characters takes 3 bytes in UTF-8 but one UTF-16
                                // unit, so 42 bytes count as 14.
                                for (int i = 0; i < 14; ++i) s += "钥";
                                return s;
                            }(),
                            true},
                    // Outside the BMP a character takes two UTF-16 units.
                    KeyCase{"SevenEmojiFit",
                            [] {
                                std::string s;
                                // A four-byte UTF-8 sequence takes two UTF-16 units: 7 × 2 = 14
                                // fits, while 8 × 2 = 16 does not.
                                for (int i = 0; i < 7; ++i) s += "\xF0\x9F\x94\x91";
                                return s;
                            }(),
                            true},
                    KeyCase{"EightEmojiDoNot",
                            [] {
                                std::string s;
                                for (int i = 0; i < 8; ++i) s += "\xF0\x9F\x94\x91";
                                return s;
                            }(),
                            false},
                    KeyCase{"Empty", "", false}, KeyCase{"ControlCharacter", "ab\tcd", false},
                    KeyCase{"BlankAround", " abc", false}, KeyCase{"InvalidUtf8", "ab\xFF", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
