// SPDX-License-Identifier: GPL-3.0-or-later
// One whole lookup through infoSoapProxy (new proxy, connect, send, read,
// parse, copy the answer, destroy, destructor) against a loopback server
// thread with a fixed QueryResponse, side by side with a raw-socket client
// that exchanges the identical bytes with the same server. Prints lookups/s
// of each and their ratio. The same proxy lookup to an https:// endpoint on
// loopback (a throwaway authority, verified as always; the TLS server's own
// handshake work runs in the same process) gives the cost of TLS beside
// plain HTTP. A raw client that also pays the proxy's two bounding system
// calls shows what the proxy costs beyond them. Last, how long a call that
// waits for an answer takes to end once it is aborted (the tests only make
// sure that it ends well before its own bounds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CallAbort.h"
#include "ServiceEndpoint.h"
#include "TempDir.h"
#include "TlsTestServer.h"
#include "infoSoapProxy.h"

namespace {

// A listening socket on a free loopback port, or the benchmark ends.
int ListenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    port = ntohs(addr.sin_port);
    return fd;
}

const std::string kAnswerBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:ns1=\"http://query.belmaro.example/\"><SOAP-ENV:Body><ns1:QueryResponse>"
    "<ns1:QueryResult>Model: iPhone 13 Pro (A2638)&#xA;Serial: F2LXK0ABCD12&#xA;"
    "Purchase date: 2022-03-14&#xA;Warranty: expired&#xA;Activation lock: off&#xA;"
    "Carrier: unlocked&#xA;Colour: Sierra Blue&#xA;Capacity: 256 GB</ns1:QueryResult>"
    "</ns1:QueryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

const std::string kAnswer =
    "HTTP/1.1 200 OK\r\nServer: gSOAP/2.8\r\n"
    "Content-Type: application/soap+xml; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(kAnswerBody.size()) + "\r\nConnection: close\r\n\r\n" + kAnswerBody;

// Answers every connection with kAnswer once its request is in, then closes.
class AnswerServer {
public:
    AnswerServer() {
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this] { run(); });
    }
    ~AnswerServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    std::uint16_t port() const { return m_port; }
    // The last request read, as the raw client's script.
    std::string lastRequest() const { return m_lastRequest; }

private:
    void run() {
        std::string request;
        char buf[8192];
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            request.clear();
            std::size_t need = std::string::npos;
            while (request.size() < need) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
                const auto end = request.find("\r\n\r\n");
                if (need == std::string::npos && end != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    need = end + 4 +
                           (at < end ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0);
                }
            }
            if (m_lastRequest.empty()) m_lastRequest = request;
            ::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::string m_lastRequest;
    std::thread m_thread;
};

AnswerServer* g_server = nullptr;
std::string g_endpoint;
std::string g_tlsEndpoint;
std::string g_request;  // the proxy's request bytes, replayed by the raw client

void ProxyLookups(benchmark::State& state, const std::string& endpoint) {
    std::string str = "356938035643809", key = "K3YK3YK3Y", ver = "1.0";
    _ns1__Query request;
    request.str = &str;
    request.key = &key;
    request.ver = &ver;
    request.t = -1283513290;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto proxy = std::make_unique<infoSoapProxy>(SOAP_C_UTFSTRING);
        _ns1__QueryResponse response;
        if (proxy->Query(endpoint.c_str(), nullptr, &request, &response) != SOAP_OK ||
            !response.QueryResult) {
            state.SkipWithError("lookup failed");
            break;
        }
        std::string answer = *response.QueryResult;
        bytes += answer.size();
        benchmark::DoNotOptimize(answer);
        proxy->destroy();
    }
    state.SetItemsProcessed(state.iterations());
    benchmark::DoNotOptimize(bytes);
}

void BM_ProxyLookup(benchmark::State& state) { ProxyLookups(state, g_endpoint); }

void BM_ProxyLookupTls(benchmark::State& state) { ProxyLookups(state, g_tlsEndpoint); }

// The raw exchange; with bounded, also the two system calls by which the
// proxy bounds a call (a send time-out set before connecting, which bounds
// the connect, and a wait for the answer within the time left before it is
// read), so that what the proxy costs beyond its bounds shows apart.
void RawLookups(benchmark::State& state, bool bounded) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(g_server->port());
    std::string received;
    received.reserve(4096);
    char buf[65536];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (bounded) {
            const timeval wait{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::send(fd, g_request.data(), g_request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(g_request.size())) {
            ::close(fd);
            state.SkipWithError("raw exchange failed");
            break;
        }
        received.clear();
        for (;;) {
            if (bounded && received.empty()) {
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 10000) != 1) break;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        // The same answer text, taken out of the same bytes.
        const auto from = received.find("<ns1:QueryResult>");
        const auto to = received.find("</ns1:QueryResult>");
        if (from == std::string::npos || to == std::string::npos) {
            state.SkipWithError("no QueryResult");
            break;
        }
        std::string answer = received.substr(from + 17, to - from - 17);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawSocketLookup(benchmark::State& state) { RawLookups(state, false); }
void BM_RawSocketBoundedLookup(benchmark::State& state) { RawLookups(state, true); }

BENCHMARK(BM_ProxyLookup)->UseRealTime();
BENCHMARK(BM_RawSocketLookup)->UseRealTime();
BENCHMARK(BM_RawSocketBoundedLookup)->UseRealTime();
BENCHMARK(BM_ProxyLookupTls)->UseRealTime();

// Takes in every connection and never answers: a call to it ends only by
// its bounds or an abort. The connections stay open until the end.
class SilentServer {
public:
    SilentServer() {
        m_listen = ListenOnLoopback(m_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                m_held.push_back(fd);
                ++m_accepted;
            }
        });
    }
    ~SilentServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        for (const int fd : m_held) ::close(fd);
    }
    std::string endpoint() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/info.asmx";
    }
    int accepted() const { return m_accepted; }

private:
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_held;  // the accepting thread's alone
    std::thread m_thread;
};

// From abort() to the end of a call that waits for its answer: what a
// person who closes the window during a lookup waits for.
void BM_AbortedCallEnds(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    SilentServer silent;
    const std::string endpoint = silent.endpoint();
    for (auto _ : state) {
        auto abort = std::make_shared<kovra::CallAbort>();
        const int before = silent.accepted();
        std::thread call([&] {
            std::string str = "356938035643809", key = "K3YK3YK3Y", ver = "1.0";
            _ns1__Query request;
            request.str = &str;
            request.key = &key;
            request.ver = &ver;
            _ns1__QueryResponse response;
            infoSoapProxy proxy(SOAP_C_UTFSTRING);
            proxy.set_abort(abort);
            proxy.Query(endpoint.c_str(), nullptr, &request, &response);
            proxy.destroy();
        });
        // The call is connected and waits (its request sent, or on its way).
        const auto connected = Clock::now() + std::chrono::seconds(5);
        while (silent.accepted() == before && Clock::now() < connected)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto start = Clock::now();
        abort->abort();
        call.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (silent.accepted() == before) {
            state.SkipWithError("the call never connected");
            break;
        }
    }
}

BENCHMARK(BM_AbortedCallEnds)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Keeps the lookups/s of every repetition of each benchmark, in order, for
// the ratios: with --benchmark_enable_random_interleaving the repetitions
// of the benchmarks alternate, so the n-th of one and the n-th of another
// ran at nearly the same time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Shows the aggregates only, when there are any (repetitions), and
    // keeps every repetition.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                shown.push_back(run);
                continue;
            }
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_perSecond[run.run_name.function_name].push_back(it->second);
        }
        ConsoleReporter::ReportRuns(shown.empty() ? runs : shown);
    }
    // The time ratio of slow to base, one per pair of repetitions: median,
    // lowest and highest.
    void printRatio(const char* what, const std::string& slow, const std::string& base,
                    const char* target) const {
        const auto s = m_perSecond.find(slow), b = m_perSecond.find(base);
        if (s == m_perSecond.end() || b == m_perSecond.end()) return;
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(s->second.size(), b->second.size()); ++i)
            if (s->second[i] > 0) ratios.push_back(b->second[i] / s->second[i]);
        if (ratios.empty()) return;
        std::sort(ratios.begin(), ratios.end());
        const std::size_t n = ratios.size();
        const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
        std::printf("%s: time ratio %.3f (median of %zu, %.3f to %.3f)%s\n", what, median, n,
                    ratios.front(), ratios.back(), target);
    }
    std::map<std::string, std::vector<double>> m_perSecond;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    AnswerServer server;
    g_server = &server;
    g_endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/info.asmx";

    // One lookup through the proxy gives the request bytes that the raw
    // client sends.
    {
        std::string str = "356938035643809", key = "K3YK3YK3Y", ver = "1.0";
        _ns1__Query request;
        request.str = &str;
        request.key = &key;
        request.ver = &ver;
        request.t = -1283513290;
        _ns1__QueryResponse response;
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        if (proxy.Query(g_endpoint.c_str(), nullptr, &request, &response) != SOAP_OK) {
            std::fprintf(stderr, "the proxy's first lookup failed\n");
            return 1;
        }
        proxy.destroy();
        g_request = server.lastRequest();
    }

    // The https:// endpoint: a server certificate for localhost from a
    // throwaway authority, which the proxy is told to trust.
    kovra::test::TestAuthority authority("Kovra bench authority");
    kovra::test::TlsAnswerServer tlsServer(authority.Issue({"localhost"}), kAnswer);
    const kovra::test::TempDir caDir("kovra-bench");
    const std::string caFile = caDir.File("ca.pem");
    authority.WriteCertificate(caFile);
    kovra::setExtraCaFile(caFile);
    g_tlsEndpoint = tlsServer.url();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("proxy / raw socket", "BM_ProxyLookup", "BM_RawSocketLookup",
                        " (target <= 1.3)");
    reporter.printRatio("proxy / raw socket with the proxy's two bounds", "BM_ProxyLookup",
                        "BM_RawSocketBoundedLookup", "");
    reporter.printRatio("proxy over TLS / proxy over plain HTTP", "BM_ProxyLookupTls",
                        "BM_ProxyLookup", "");
    benchmark::Shutdown();
    return 0;
}
