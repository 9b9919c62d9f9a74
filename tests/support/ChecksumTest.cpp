// SPDX-License-Identifier: GPL-3.0-or-later
#include "Checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The dialog builds the table at start (BuildCrcTable); every other caller
// relies on QueryChecksum to build it. ctest runs each test in a process of
// its own, so the tests without BuildCrcTable see a table nobody built.
class ChecksumTest : public ::testing::Test {};

TEST_F(ChecksumTest, TableIsTheReflectedCrc32Table) {
    BuildCrcTable();
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST_F(ChecksumTest, RebuildingGivesTheSameTable) {
    const std::uint32_t before = QueryChecksum("IMEI 0123456789");
    BuildCrcTable();
    EXPECT_EQ(QueryChecksum("IMEI 0123456789"), before);
}

struct ChecksumCase {
    const char* name;
    std::string bytes;
    std::uint32_t expected;
    // Named in test lists by its row, not dumped as bytes.
    friend void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }
};

class ChecksumVectors : public ChecksumTest, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumVectors, MatchesKnownValue) {
    EXPECT_EQ(QueryChecksum(GetParam().bytes), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Known, ChecksumVectors,
                         ::testing::Values(ChecksumCase{"Empty", "", 0u},
                                           // A single byte gives its table entry.
                                           ChecksumCase{"LetterA", "a", 0x3AB551CEu},
                                           // Not CRC-32 (which is 0x352441C2 for "abc").
                                           ChecksumCase{"Abc", "abc", 0xB37F2436u},
                                           // High bytes index by their unsigned value.
                                           ChecksumCase{"EAcuteUtf8", "\xC3\xA9", 0x2C977060u},
                                           ChecksumCase{"ByteFF", "\xFF", 0x2D02EF8Du}),
                         [](const auto& info) { return std::string(info.param.name); });

// Workers of the server and the command line may be the first to ask.
TEST_F(ChecksumTest, FirstUseFromManyThreadsAtOnceGivesTheKnownValue) {
    std::vector<std::uint32_t> results(8);
    std::vector<std::thread> threads;
    for (std::uint32_t& result : results)
        threads.emplace_back([&result] { result = QueryChecksum("abc"); });
    for (std::thread& thread : threads) thread.join();
    for (const std::uint32_t result : results) EXPECT_EQ(result, 0xB37F2436u);
}

TEST_F(ChecksumTest, HighBitValueIsCarriedAsNegativeInt) {
    EXPECT_EQ(static_cast<std::int32_t>(QueryChecksum("abc")), -1283513290);
    EXPECT_EQ(static_cast<std::int32_t>(QueryChecksum("a")), 984961486);
}

}  // namespace
