// SPDX-License-Identifier: GPL-3.0-or-later
// The listening sockets without the server's threads: one port on every
// loopback address, a taken port, the peer names of the log and the cap on
// connections under a descriptor limit.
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
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int accepted = ::accept4(listeners.sockets.front(), reinterpret_cast<sockaddr*>(&peer),
                                   &length, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    sockaddr_in mine{};
    socklen_t mineLength = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &mineLength);
    EXPECT_EQ(PeerName(peer), "127.0.0.1:" + std::to_string(ntohs(mine.sin_port)));
    EXPECT_EQ(PeerAddress(peer), std::string("\x7f\x00\x00\x01", 4));
    ::close(accepted);
    ::close(client);
}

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

TEST(Listeners, AnAddressNamedTwiceIsBoundOnce) {
    Listeners listeners;
    std::string error;
    ASSERT_TRUE(OpenListeners({"127.0.0.1", "127.0.0.1"}, 0, listeners, &error)) << error;
    EXPECT_EQ(listeners.sockets.size(), 1u);
}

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
    EXPECT_EQ(PeerAddress(v6).size(), 16u);
}

struct CapCase {
    const char* name;
    int descriptors, workers, asked;
    int cap;
};

TEST(ConnectionCap, HalfTheLimitAtMost8192AndAlwaysRoomForTheRest) {
    const CapCase cases[] = {
        {"HalfOfADefaultLimit", 1024, 8, 0, 512},
        {"AtMost8192", 1'000'000, 8, 0, 8192},
        {"AskedIsKept", 1'000'000, 8, 100, 100},
        {"AskedIsHeldUnderTheLimit", 256, 8, 1'000'000'000, 256 - 64 - 4 * 8},
        {"SixteenAtLeast", 64, 8, 0, 16},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConnectionCap(c.descriptors, c.workers, c.asked), c.cap);
    }
}

}  // namespace
