// SPDX-License-Identifier: GPL-3.0-or-later
#include "Listeners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kovra::server {

namespace {

// Descriptors kept free of connections once everything else is open: what
// SQLite may open later (a temporary file), a database connection made again,
// plus one for each worker.
constexpr int kReservedDescriptors = 8;
// With a large descriptor limit, all of it would let buffered requests take
// more memory than this service should (up to 16 KiB each).
constexpr int kDefaultMaxConnections = 8192;
// The number of rounds, with port 0, in which every address is tried on one kernel-chosen port
// before giving up.
constexpr int kPortAttempts = 20;

}  // namespace

// The moved-from object is left empty with port 0, so its destructor closes nothing.
Listeners::Listeners(Listeners&& other) noexcept
    : sockets(std::exchange(other.sockets, {})),
      addresses(std::exchange(other.addresses, {})),
      port(std::exchange(other.port, 0)) {}

Listeners& Listeners::operator=(Listeners&& other) noexcept {
    // Self-move is skipped because Close would otherwise drop the sockets being kept.
    if (this != &other) {
        Close();
        sockets = std::exchange(other.sockets, {});
        addresses = std::exchange(other.addresses, {});
        port = std::exchange(other.port, 0);
    }
    return *this;
}

void Listeners::Close() {
    for (int fd : sockets) ::close(fd);
    sockets.clear();
    addresses.clear();
    port = 0;
}

bool OpenListeners(const std::vector<std::string>& hosts, int port, Listeners& out,
                   std::string* error) {
    // Anything already in out is closed first, so a failure leaves out empty.
    out.Close();
    const bool loopbackDefault = hosts.empty();
    const std::vector<std::string> names =
        loopbackDefault ? std::vector<std::string>{"127.0.0.1", "::1"} : hosts;

    // With port 0 the first socket picks the port and the others must get the
    // same one; should it be taken on another address, start over.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // chosen starts as the requested port. With 0, it becomes the port the first socket
        // received, and every later address binds to that port.
        int chosen = port;
        bool retry = false;
        std::vector<sockaddr_storage> bound;
        for (const std::string& host : names) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
            addrinfo* found = nullptr;
            // The service is the numeric "0"; the real port is written into the copied address
            // below.
            const int gai = ::getaddrinfo(host.c_str(), "0", &hints, &found);
            if (gai != 0) {
                if (error) *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
                out.Close();
                return false;
            }
            for (addrinfo* ai = found; ai && !retry; ai = ai->ai_next) {
                sockaddr_storage addr{};
                std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
                if (addr.ss_family == AF_INET) {
                    reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(chosen);
                } else if (addr.ss_family == AF_INET6) {
                    reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(chosen);
                } else {
                    continue;
                }
                // An address already bound in this round, such as a host given twice, is skipped
                // rather than bound again. Whole zeroed sockaddr_storage values are compared, port
                // included.
                bool duplicate = false;
                for (const auto& b : bound) {
                    duplicate = duplicate || std::memcmp(&b, &addr, sizeof addr) == 0;
                }
                if (duplicate) continue;

                const int fd =
                    ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                // Each step runs only if the one before succeeded, so errno comes from the first
                // step that failed.
                int ok = fd >= 0 ? 0 : -1;
                const int one = 1;
                if (ok == 0) ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                if (ok == 0 && addr.ss_family == AF_INET6) {
                    // [::] must not also take IPv4, which may have its own socket.
                    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                }
                if (ok == 0) ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), ai->ai_addrlen);
                if (ok == 0) ok = ::listen(fd, 1024);
                if (ok != 0) {
                    const int err = errno;
                    if (fd >= 0) ::close(fd);
                    // Only in the default loopback pair may ::1 fail, on a machine without IPv6,
                    // leaving IPv4 alone. For hosts given explicitly, the same error ends the
                    // call.
                    if (loopbackDefault && addr.ss_family == AF_INET6 &&
                        (err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) {
                        continue;  // no IPv6 on this machine: IPv4 alone then
                    }
                    // A retry happens only when the kernel picked the port (port 0) and a later
                    // address finds it taken. With a fixed port, EADDRINUSE is an error.
                    if (port == 0 && chosen != 0 && err == EADDRINUSE) {
                        retry = true;
                        break;
                    }
                    if (error) {
                        *error = "cannot listen on " + PeerName(addr) + ": " + std::strerror(err);
                    }
                    ::freeaddrinfo(found);
                    out.Close();
                    return false;
                }
                // The kernel's port is read back: with port 0, the first socket might get 41873,
                // and every later address then binds 41873.
                socklen_t len = sizeof addr;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
                chosen = addr.ss_family == AF_INET
                             ? ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port)
                             : ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
                bound.push_back(addr);
                out.sockets.push_back(fd);
                out.addresses.push_back(PeerName(addr));
            }
            ::freeaddrinfo(found);
            if (retry) break;
        }
        // All sockets from this round are closed, and the next round starts again with chosen
        // reset to 0.
        if (retry) {
            out.Close();
            continue;
        }
        // This is reached only when every resolved address was skipped.
        if (out.sockets.empty()) {
            if (error) *error = "no address to listen on";
            return false;
        }
        out.port = chosen;
        return true;
    }
    if (error) *error = "no free port for all addresses";
    return false;
}

// IPv6 addresses are bracketed. An unknown family gives "[?]:0".
std::string PeerName(const sockaddr_storage& addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
        port = ntohs(in.sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
        port = ntohs(in6.sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

// The raw network-order bytes, 4 for IPv4 or 16 for IPv6; empty for any other family.
std::string PeerAddress(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        return std::string(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
    }
    return {};
}

std::string PeerGroup(const sockaddr_storage& addr, int ipv4Prefix, int ipv6Prefix) {
    std::string bytes = PeerAddress(addr);
    char family = '4';
    int prefix = ipv4Prefix;
    // If the first 12 of 16 bytes are ten zeros and two 0xff, the address is the ::ffff: mapped
    // form. Dropping those bytes leaves the 4 IPv4 bytes, which are then grouped by ipv4Prefix
    // under the tag '4'.
    if (bytes.size() == 16) {
        static constexpr char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xff', '\xff'};
        if (bytes.compare(0, sizeof kMapped, kMapped, sizeof kMapped) == 0) {
            bytes.erase(0, sizeof kMapped);
        } else {
            family = '6';
            prefix = ipv6Prefix;
        }
    }
    const int bits = std::clamp(prefix, 0, static_cast<int>(bytes.size()) * 8);
    bytes.resize(static_cast<std::size_t>((bits + 7) / 8));
    if (bits % 8 != 0) {
        bytes.back() =
            static_cast<char>(static_cast<unsigned char>(bytes.back()) & (0xff << (8 - bits % 8)));
    }
    return family + bytes;
}

int RaiseDescriptorLimit() {
    rlimit limit{};
    // When the limit cannot be read, 1024 is returned.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // If raising fails, the current soft limit stays in force. The cap of 1,000,000 keeps the
        // result within int.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur > 1'000'000 ? 1'000'000 : static_cast<int>(limit.rlim_cur);
}

int OpenDescriptors() {
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        int count = 0;
        while (const dirent* entry = ::readdir(dir)) {
            // Skips "." and "..".
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
        // One is subtracted for the descriptor opendir holds while the directory is read.
        return count - 1;  // the folder's own
    }
    // Without /proc: every descriptor under the limit is asked about.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int top = limit.rlim_cur > 1'000'000 ? 1'000'000 : static_cast<int>(limit.rlim_cur);
    int count = 0;
    // F_GETFD succeeds only on an open descriptor.
    for (int fd = 0; fd < top; ++fd) count += ::fcntl(fd, F_GETFD) != -1;
    return count;
}

// With 1000 free descriptors and 4 workers, usable is max(4, 1000-8-4) = 988. Then asked 0 gives
// min(988, 8192) = 988, while asked 500 gives 500 and asked 2000 is lowered to 988.
int ConnectionCap(int freeDescriptors, int workers, int asked) {
    const int usable = std::max(workers, freeDescriptors - kReservedDescriptors - workers);
    return asked > 0 ? std::min(asked, usable) : std::min(usable, kDefaultMaxConnections);
}

}  // namespace kovra::server
