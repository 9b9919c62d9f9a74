// SPDX-License-Identifier: GPL-3.0-or-later
// The listening sockets without the server's threads: one port on every
// loopback address, a taken port, the peer names of the log, the groups the
// per-peer cap counts and the cap on connections the free descriptors allow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Listeners.h"

using namespace kovra::server;

namespace {

TEST(Listeners, PortZeroGivesEveryAddressOnePortThatAccepts) {
    Listeners listeners;
    std::string error;
    ASSERT_TRUE(OpenListeners({}, 0, listeners, &error)) << error;
    ASSERT_GT(listeners.port, 0);
    // Sockets and their printable addresses are kept index by index.
    ASSERT_EQ(listeners.sockets.size(), listeners.addresses.size());
    const std::string port = ":" + std::to_string(listeners.port);
    EXPECT_EQ(listeners.addresses.front(), "127.0.0.1" + port);
    for (const std::string& address : listeners.addresses) {
        EXPECT_TRUE(address.ends_with(port)) << address;
    }

    // A client connects, and the listener (non-blocking) has it at once.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(listeners.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Loopback completes the handshake into the listener's backlog, so connect succeeds before
    // anyone accepts.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // On a non-blocking listener this would fail at once if the connection were not queued yet.
    const int accepted = ::accept4(listeners.sockets.front(), reinterpret_cast<sockaddr*>(&peer),
                                   &length, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    sockaddr_in mine{};
    socklen_t mineLength = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mineLength);
    // The client's own ephemeral port, read back with getsockname, is the port the peer name must
    // show.
    EXPECT_EQ(PeerName(peer), "127.0.0.1:" + std::to_string(ntohs(mine.sin_port)));
    // PeerAddress is the four raw bytes in network order, not text.
    EXPECT_EQ(PeerAddress(peer), std::string("\x7f\x00\x00\x01", 4));
    ::close(accepted);
    ::close(client);
}

// The bind on a port already held must fail with the address, port and reason in the error, and
// leave no socket or address behind in the second Listeners.
TEST(Listeners, ATakenPortIsReportedAndNothingStaysOpen) {
    Listeners first;
    std::string error;
    ASSERT_TRUE(OpenListeners({"127.0.0.1"}, 0, first, &error)) << error;
    Listeners second;
    EXPECT_FALSE(OpenListeners({"127.0.0.1"}, first.port, second, &error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.port)), std::string::npos) << error;
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_TRUE(second.sockets.empty());
    EXPECT_TRUE(second.addresses.empty());
}

// A repeated address is skipped; binding it twice would fail as "in use".
TEST(Listeners, AnAddressNamedTwiceIsBoundOnce) {
    Listeners listeners;
    std::string error;
    ASSERT_TRUE(OpenListeners({"127.0.0.1", "127.0.0.1"}, 0, listeners, &error)) << error;
    EXPECT_EQ(listeners.sockets.size(), 1u);
}

// IPv6 names are bracketed so the port's colon stays apart from the address's own colons.
TEST(Listeners, PeerNamesOfBothFamilies) {
    sockaddr_storage v4{};
    auto& in = reinterpret_cast<sockaddr_in&>(v4);
    in.sin_family = AF_INET;
    in.sin_port = htons(51234);
    ::inet_pton(AF_INET, "192.0.2.7", &in.sin_addr);
    EXPECT_EQ(PeerName(v4), "192.0.2.7:51234");

    sockaddr_storage v6{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(22689);
    ::inet_pton(AF_INET6, "2001:db8::1", &in6.sin6_addr);
    EXPECT_EQ(PeerName(v6), "[2001:db8::1]:22689");
    // The raw IPv6 address is sixteen bytes.
    EXPECT_EQ(PeerAddress(v6).size(), 16u);
}

// The address of a numeric IPv4 or IPv6 text.
sockaddr_storage Address(const std::string& text) {
    // The port is left at zero. A colon means IPv6, and the EXPECT on inet_pton catches a mistyped
    // case text.
    sockaddr_storage addr{};
    if (text.find(':') == std::string::npos) {
        auto& in = reinterpret_cast<sockaddr_in&>(addr);
        in.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &in.sin_addr), 1) << text;
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
        in6.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
    }
    return addr;
}

// Two addresses, the prefix lengths to group them by, and whether they should land in one group.
struct GroupCase {
    const char* name;
    const char* a;
    const char* b;
    int ipv4Prefix, ipv6Prefix;
    bool onePeer;
};

// A prefix may end inside a byte. For IPv4 /20 the third octets 16 (0001 0000) and 31 (0001 1111)
// share their top four bits, but 32 (0010 0000) does not. For IPv6 /60, 0x20 and 0x2f match while
// 0x30 differs.
TEST(PeerGroup, AddressesThatShareThePrefixAreOnePeer) {
    const GroupCase cases[] = {
        {"Ipv6OneSlash64", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", 32, 64, true},
        {"Ipv6NextSlash64", "2001:db8:1:2::1", "2001:db8:1:3::1", 32, 64, false},
        {"Ipv6OneSlash48", "2001:db8:1:2::1", "2001:db8:1:ff::1", 32, 48, true},
        {"Ipv6PrefixInsideAByte", "2001:db8:0:20::1", "2001:db8:0:2f::1", 32, 60, true},
        {"Ipv6PrefixInsideAByteOther", "2001:db8:0:20::1", "2001:db8:0:30::1", 32, 60, false},
        {"Ipv6Slash128", "2001:db8::1", "2001:db8::2", 32, 128, false},
        {"Ipv4WholeAddress", "192.0.2.1", "192.0.2.2", 32, 64, false},
        {"Ipv4OneSlash24", "192.0.2.1", "192.0.2.254", 24, 64, true},
        {"Ipv4PrefixInsideAByte", "192.0.16.1", "192.0.31.1", 20, 64, true},
        {"Ipv4PrefixInsideAByteOther", "192.0.16.1", "192.0.32.1", 20, 64, false},
        // An IPv4 client of an IPv6 socket is the IPv4 address, not a /64
        // that every IPv4 client would share.
        {"MappedIsItsIpv4Address", "::ffff:192.0.2.1", "192.0.2.1", 32, 64, true},
        {"MappedNotByTheIpv6Prefix", "::ffff:192.0.2.1", "::ffff:198.51.100.1", 32, 64, false},
        {"FamiliesNeverShare", "1.2.3.4", "102:304::", 32, 32, false},
    };
    // Only equality of the two group strings is checked, never their text.
    for (const GroupCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = PeerGroup(Address(c.a), c.ipv4Prefix, c.ipv6Prefix);
        const std::string b = PeerGroup(Address(c.b), c.ipv4Prefix, c.ipv6Prefix);
        EXPECT_EQ(a == b, c.onePeer);
    }
}

// Free descriptors, worker count and the cap asked for (0 for none), with the cap expected.
struct CapCase {
    const char* name;
    int freeDescriptors, workers, asked;
    int cap;
};

// Every case takes 16 off the free descriptors, with eight workers. The ulimit case leaves 64 - 35
// = 29 free, so 29 - 16 = 13. Ten free would give -6, which is raised to the 8 workers, and an
// asked cap is kept only below the free ones less 16.
TEST(ConnectionCap, TheFreeDescriptorsLessAReserveAtMost8192NeverBelowTheWorkers) {
    const CapCase cases[] = {
        {"AllTheFreeOnesLessTheReserve", 1000, 8, 0, 1000 - 8 - 8},
        {"AtMost8192", 1'000'000, 8, 0, 8192},
        {"AskedIsKept", 1'000'000, 8, 100, 100},
        {"AskedIsHeldUnderTheFreeOnes", 256, 8, 1'000'000'000, 256 - 8 - 8},
        // ulimit -n 64, where 35 are open after start-up with eight workers.
        {"ASmallLimit", 29, 8, 0, 13},
        {"NeverBelowTheWorkers", 10, 8, 0, 8},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionCap(c.freeDescriptors, c.workers, c.asked), c.cap);
    }
}

// This counts the process's open descriptors; dup adds exactly one and close takes it away again.
TEST(ConnectionCap, OpenDescriptorsCountsThisProcesssOwn) {
    const int before = OpenDescriptors();
    const int fd = ::dup(0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ::close(fd);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
