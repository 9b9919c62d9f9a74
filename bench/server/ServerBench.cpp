// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server under load, as a process of its own (so that its memory and
// descriptors are its own, and any build of it can be measured: give the
// executable as the argument; by default the one built beside this).
//  1. Throughput and tail latency under 16 concurrent loopback clients,
//     beside a trivial responder that returns a fixed answer to the same load
//     (the floor that the network, the runtime's client and the machine set).
//  2. Paid lookups under the same load, each client with its own key, side
//     by side: one server on SQLite, one and two servers on a PostgreSQL
//     cluster that the bench makes and removes (fsync on), one key for all
//     clients, synchronous_commit off; with what bounds them: the CPU time
//     of the servers, of postgres and of the clients, and the WAL flushes.
//     --no-postgres leaves this out; it is skipped without PostgreSQL 15.
//     Then paid lookups of servers of the previous version given as
//     --baseline EXE and of this one, alternately, on both stores, with
//     PostgreSQL beside SQLite in each round; and a 200,000-row TAC import
//     into each store while paid lookups run.
//  3. A normal lookup's median and worst time while 16, 1,000 and 5,000
//     clients hold half-sent heads, and while 32 clients trickle bodies at one
//     byte per second; the server's peak memory with 5,000 idle connections.
//  4. The server's CPU time per request for a normal lookup and for the
//     costliest requests we can build within the body cap.
// Everything stays on loopback and each part is bounded in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Checksum.h"
#include "ChildProcess.h"
#include "PostgresCluster.h"
#include "ServerProcess.h"
#include "StoreTestSupport.h"
#include "TempDir.h"
#include "infoSoapProxy.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kMeasure = std::chrono::seconds(3);

struct Result {
    double requestsPerSecond = 0;
    double p50Micros = 0;
    double p99Micros = 0;
    long failures = 0;
    long requests = 0;
    double serverCpuMicros = 0;  // server CPU time per request, when measured
};

double CpuSeconds(pid_t pid);

// The fixed answer: a real QueryResponse, so the client does the same work.
const std::string kFixedBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:ns1=\"http://query.belmaro.example/\"><SOAP-ENV:Body><ns1:QueryResponse>"
    "<ns1:QueryResult>IMEI: 353325060000001&#xD;\n型号: iPhone 6 (A1586)</ns1:QueryResult>"
    "</ns1:QueryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// Reads one HTTP request (head and Content-Length body), answers the fixed
// text and closes: the least a loopback SOAP endpoint can do.
class TrivialResponder {
public:
    explicit TrivialResponder(int threads) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 128) != 0) {
            std::perror("trivial responder");
            std::exit(1);
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
            "Content-Length: " +
            std::to_string(kFixedBody.size()) + "\r\nConnection: close\r\n\r\n" + kFixedBody;
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Serve(); });
    }
    ~TrivialResponder() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        for (auto& t : m_threads) t.join();
        ::close(m_listener);
    }
    int Port() const { return m_port; }

private:
    void Serve() {
        std::string request;
        char buffer[8192];
        while (!m_stop) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            request.clear();
            std::size_t need = std::string::npos;
            while (request.size() < need) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
                const auto head = request.find("\r\n\r\n");
                if (need == std::string::npos && head != std::string::npos) {
                    const auto at = request.find("Content-Length: ");
                    need = head + 4 +
                           (at < head ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0);
                }
            }
            ::send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::string m_answer;
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// kClients threads, each making one lookup after the other through a new
// proxy, as the dialog does for each press. The clients are spread evenly
// over the endpoints; with keys, client c uses keys[c % keys.size()], and an
// answer that is not a paid one counts as failed.
// With a server pid, also the server's CPU time per request: a figure that
// other load on the machine hardly moves. mark, when given, is called at the
// start and at the end of the measured window, to take other figures over it.
Result Load(const std::vector<std::string>& endpoints, const std::string& str,
            const std::vector<std::string>& keys, pid_t server = 0,
            const std::function<void()>& mark = {}) {
    std::atomic<bool> measuring{false}, done{false};
    std::vector<std::vector<double>> latencies(kClients);
    std::vector<long> failures(kClients, 0);
    const std::int32_t t = static_cast<std::int32_t>(QueryChecksum(str));
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string& endpoint = endpoints[c * endpoints.size() / kClients];
            std::string s = str, k = keys.empty() ? "" : keys[c % keys.size()], v = "1.0";
            while (!done) {
                _ns1__Query request;
                request.str = &s;
                request.key = keys.empty() ? nullptr : &k;
                request.ver = &v;
                request.t = t;
                _ns1__QueryResponse response;
                const auto start = Clock::now();
                infoSoapProxy proxy(SOAP_C_UTFSTRING);
                const int rc = proxy.Query(endpoint.c_str(), nullptr, &request, &response);
                // With a key, only a paid answer counts: a key the server does
                // not know would make a cheaper lookup.
                const bool ok = rc == SOAP_OK && response.QueryResult &&
                                (keys.empty() || kovra::test::IsPaidAnswer(*response.QueryResult));
                proxy.destroy();
                const auto micros =
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                if (measuring && !done) {
                    latencies[c].push_back(micros);
                    if (!ok) ++failures[c];
                }
            }
        });
    }
    std::this_thread::sleep_for(kWarmUp);
    const double cpuBefore = server ? CpuSeconds(server) : 0;
    if (mark) mark();
    measuring = true;
    const auto begin = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    done = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = server ? CpuSeconds(server) - cpuBefore : 0;
    if (mark) mark();
    for (auto& thread : clients) thread.join();

    std::vector<double> all;
    Result result;
    for (int c = 0; c < kClients; ++c) {
        all.insert(all.end(), latencies[c].begin(), latencies[c].end());
        result.failures += failures[c];
    }
    std::sort(all.begin(), all.end());
    result.requests = static_cast<long>(all.size());
    result.requestsPerSecond = static_cast<double>(all.size()) / seconds;
    if (!all.empty()) result.serverCpuMicros = cpu * 1e6 / static_cast<double>(all.size());
    if (!all.empty()) {
        result.p50Micros = all[all.size() / 2];
        result.p99Micros = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

void Print(const char* name, const Result& r) {
    std::printf("%-28s %7.0f req/s  p50 %6.0f us  p99 %6.0f us  (%ld requests, %ld failed)", name,
                r.requestsPerSecond, r.p50Micros, r.p99Micros, r.requests, r.failures);
    if (r.serverCpuMicros > 0) std::printf("  server CPU %.0f us/request", r.serverCpuMicros);
    std::printf("\n");
}

// A child's output goes to a file, as an operator's log does.
kovra::test::ChildOptions LogTo(const std::string& logPath) {
    kovra::test::ChildOptions options;
    options.output = kovra::test::ChildOutput::File;
    options.outputFile = logPath;
    return options;
}

// kovra-server on a free loopback port, logging to the file.
std::unique_ptr<kovra::test::ServerProcess> StartServer(const std::string& exe,
                                                        const std::string& db,
                                                        std::vector<std::string> moreArgs,
                                                        const std::string& logPath) {
    return std::make_unique<kovra::test::ServerProcess>(exe, db, std::move(moreArgs),
                                                        LogTo(logPath));
}

// A kovra-server run that ends by itself: its exit status.
int RunToEnd(const std::string& exe, std::vector<std::string> args, const std::string& logPath) {
    kovra::test::ChildProcess child(exe, std::move(args), LogTo(logPath));
    return child.Wait(std::chrono::seconds(60));
}

// The fields of /proc/PID/stat from the third (the state) on: fields[0] is
// field 3, so field n is fields[n - 3]. Empty when the process is gone.
std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream words(text.substr(close + 2));
    std::string field;
    while (fields.size() < 15 && words >> field) fields.push_back(field);
    return fields;
}

// Field n of StatFields, a count of clock ticks, in seconds; 0 when absent.
double Ticks(const std::vector<std::string>& fields, int n) {
    if (fields.size() < static_cast<std::size_t>(n - 2)) return 0;
    return static_cast<double>(std::strtoull(fields[n - 3].c_str(), nullptr, 10)) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    const auto fields = StatFields(pid);
    return Ticks(fields, 14) + Ticks(fields, 15);
}

// A line of /proc/PID/status in KiB, e.g. "VmHWM" (peak resident memory).
long StatusKib(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(std::string(name) + ":", 0) == 0) {
            return std::atol(line.c_str() + std::strlen(name) + 1);
        }
    }
    return -1;
}

// Connections that hold the server: from 127.0.0.2 on, 50 per address (under
// any per-peer cap), each having sent `first` and then nothing.
class Holders {
public:
    Holders(int port, int count, const std::string& first) {
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) break;
            const int k = i / 50;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) | (static_cast<unsigned>(k / 250) << 8) |
                                          static_cast<unsigned>(2 + k % 250));
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            m_fds.push_back(fd);
        }
        // Wait (bounded) for the connections to be established, then speak.
        std::vector<bool> sent(m_fds.size(), false);
        std::size_t done = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (done < m_fds.size() && Clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (!sent[i]) fds.push_back({m_fds[i], POLLOUT, 0});
            }
            ::poll(fds.data(), fds.size(), 100);
            std::size_t j = 0;
            for (std::size_t i = 0; i < m_fds.size(); ++i) {
                if (sent[i]) continue;
                const pollfd& p = fds[j++];
                if (!(p.revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                sent[i] = true;
                ++done;
                int error = 0;
                socklen_t len = sizeof error;
                ::getsockopt(m_fds[i], SOL_SOCKET, SO_ERROR, &error, &len);
                if (error == 0 && !first.empty()) {
                    ::send(m_fds[i], first.data(), first.size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    ~Holders() {
        for (int fd : m_fds) ::close(fd);
    }

    // Connections the server still holds open (neither refused nor answered).
    int Held() const {
        int held = 0;
        for (int fd : m_fds) {
            pollfd p{fd, POLLIN, 0};
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error == 0 && ::poll(&p, 1, 0) == 0) ++held;
        }
        return held;
    }
    const std::vector<int>& Fds() const { return m_fds; }
    void Close() {
        for (int fd : m_fds) ::close(fd);
        m_fds.clear();
    }

private:
    std::vector<int> m_fds;
};

// Waits (at most 10 s) until the server has used no CPU for 200 ms: it has
// finished with what the last case left it (thousands of closed connections
// whose half requests it still answers), so that the next case starts clean.
void WaitQuiet(pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    double last = CpuSeconds(pid);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double now = CpuSeconds(pid);
        if (now - last < 0.005) return;
        last = now;
    }
}

struct Probes {
    std::vector<double> millis;
    int failures = 0;
};

// Normal lookups one after the other, each as the dialog makes it, for the
// window (a lookup still running at its end completes, bounded by 10 s).
Probes Probe(const std::string& endpoint, std::chrono::milliseconds window) {
    Probes out;
    std::string s = "353325060000001", v = "1.0";
    const std::int32_t t = static_cast<std::int32_t>(QueryChecksum(s));
    const auto end = Clock::now() + window;
    while (Clock::now() < end && out.millis.size() < 400) {
        _ns1__Query request;
        request.str = &s;
        request.ver = &v;
        request.t = t;
        _ns1__QueryResponse response;
        const auto start = Clock::now();
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        proxy.soap->connect_timeout = 10;
        proxy.soap->send_timeout = proxy.soap->recv_timeout = 10;
        proxy.soap->transfer_timeout = 10;
        const int rc = proxy.Query(endpoint.c_str(), nullptr, &request, &response);
        const bool ok = rc == SOAP_OK && response.QueryResult;
        proxy.destroy();
        out.millis.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) ++out.failures;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

void PrintProbes(const char* name, const Probes& p, int held, int asked) {
    std::vector<double> sorted = p.millis;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    const double worst = sorted.empty() ? 0 : sorted.back();
    const double p99 =
        sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    std::printf(
        "%-32s median %7.2f ms  p99 %7.2f ms  worst %7.2f ms  (%zu lookups, %d failed; "
        "%d of %d held)\n",
        name, median, p99, worst, sorted.size(), p.failures, held, asked);
}

const char kHalfHead[] =
    "POST /info.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml";

std::string Envelope(const std::string& str, std::int32_t t,
                     const std::string& envelopeAttributes = "",
                     const std::string& queryExtra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
           "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ns1=\"http://query.belmaro.example/\"" +
           envelopeAttributes + "><SOAP-ENV:Body><ns1:Query><ns1:str>" + str +
           "</ns1:str><ns1:ver>1.0</ns1:ver><ns1:t>" + std::to_string(t) + "</ns1:t>" + queryExtra +
           "</ns1:Query></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::string Post(const std::string& body) {
    return "POST /info.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Pads a body with trailing white space to `size` bytes.
std::string PadTo(std::string body, std::size_t size) {
    if (body.size() < size) body.insert(body.size() - 2, size - body.size(), ' ');
    return body;
}

struct CostCase {
    const char* name;
    std::string request;
};

std::vector<CostCase> CostCases() {
    const std::string id = "353325060000001";
    const std::int32_t t = static_cast<std::int32_t>(QueryChecksum(id));
    std::vector<CostCase> cases;
    cases.push_back({"normal lookup (no key)", Post(Envelope(id, t))});

    // Within every bound: 64 elements, at most 16 attributes each, 64 in all,
    // nested as deep as the count allows, values filling 8 KiB.
    {
        std::string open, close;
        int attributes = 2;  // the Envelope's two
        for (int e = 0; e < 57; ++e) {
            open += "<ns1:x" + std::to_string(e);
            for (int a = 0; a < 16 && attributes < 64 && e < 4; ++a, ++attributes) {
                open += " a" + std::to_string(a) + "=\"" + std::string(100, 'v') + "\"";
            }
            open += ">";
            close = "</ns1:x" + std::to_string(e) + ">" + close;
        }
        cases.push_back({"64 elements, 64 attributes, 8 KiB",
                         Post(PadTo(Envelope(id, t, "", open + close), 8192))});
    }
    // 62 namespace declarations more, with long names.
    {
        std::string decls;
        for (int i = 0; i < 14; ++i) {
            decls += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::string(100, 'n') +
                     std::to_string(i) + "\"";
        }
        std::string body = Envelope(id, t, decls);
        std::string inner;
        for (int i = 14; i < 30; ++i) {
            inner += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::string(100, 'n') +
                     std::to_string(i) + "\"";
        }
        body.replace(body.find("<SOAP-ENV:Body>"), 15, "<SOAP-ENV:Body" + inner + ">");
        cases.push_back({"30 namespace declarations, 4 KiB", Post(body)});
    }
    cases.push_back({"identifier of 7,800 characters", Post(Envelope(std::string(7800, 'A'), t))});
    {
        std::string refs;
        while (refs.size() < 7700) refs += "&#x4E2D;";
        cases.push_back({"1,000 character references", Post(Envelope(refs, t))});
    }
    {
        std::string attributes;
        for (int i = 0; attributes.size() < 7600; ++i)
            attributes += " a" + std::to_string(i) + "=\"\"";
        std::string body = Envelope(id, t);
        body.insert(body.find("<ns1:Query") + 10, attributes);
        cases.push_back({"1,000 attributes in 8 KiB", Post(body)});
    }
    {
        std::string attributes;
        for (int i = 0; i < 4000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
        std::string body = Envelope(id, t);
        body.insert(body.find("<ns1:Query") + 10, attributes);
        cases.push_back({"4,000 attributes in 34 KiB", Post(body)});
    }
    return cases;
}

// Sends the request, reads the answer to its end; returns the status.
int Exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            if (answer.size() < 64) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// ---- PostgreSQL beside SQLite: paid lookups, and what bounds them ----

// utime + stime of the postmaster and its children, and of the children that
// have ended (cutime + cstime of the postmaster), in seconds: all of the
// cluster's CPU time.
double ClusterCpuSeconds(pid_t postmaster) {
    const auto own = StatFields(postmaster);
    double total = Ticks(own, 14) + Ticks(own, 15) + Ticks(own, 16) + Ticks(own, 17);
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto fields = StatFields(std::atoi(name.c_str()));
        if (fields.size() >= 2 && std::atoi(fields[1].c_str()) == postmaster) {
            total += Ticks(fields, 14) + Ticks(fields, 15);
        }
    }
    return total;
}

// Seconds that the machine's cores spent on anything but idling (any
// process, this bench's clients and other jobs included).
double MachineBusySeconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    double busy = 0;
    unsigned long long ticks = 0;
    // user nice system idle iowait irq softirq steal
    for (int i = 0; i < 8 && in >> ticks; ++i) {
        if (i != 3 && i != 4) busy += static_cast<double>(ticks);
    }
    return busy / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The least a commit's WAL flush costs on this disk: the median time of an
// 8 KiB write and fdatasync (what PostgreSQL does on Linux by default) into a
// file in the folder, over at most 1 s.
double SyncMillis(const std::filesystem::path& folder) {
    const std::string path = (folder / "sync-probe").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    constexpr std::size_t kBlock = 8192, kBlocks = 128;
    const std::string block(kBlock, 'w');
    // A file written and flushed in full first, as a WAL segment is reused:
    // the probe's writes then change no file size.
    bool ok = true;
    for (std::size_t i = 0; i < kBlocks && ok; ++i) {
        ok = ::write(fd, block.data(), kBlock) == static_cast<ssize_t>(kBlock);
    }
    ok = ok && ::fsync(fd) == 0;
    std::vector<double> millis;
    const auto end = Clock::now() + std::chrono::seconds(1);
    for (std::size_t i = 0; ok && Clock::now() < end && millis.size() < 200; ++i) {
        const auto start = Clock::now();
        ok = ::pwrite(fd, block.data(), kBlock, static_cast<off_t>((i % kBlocks) * kBlock)) ==
                 static_cast<ssize_t>(kBlock) &&
             ::fdatasync(fd) == 0;
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
    std::filesystem::remove(path);
    if (!ok || millis.empty()) return -1;
    std::sort(millis.begin(), millis.end());
    return millis[millis.size() / 2];
}

std::string FileSystemOf(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return "an unknown file system";
    switch (static_cast<unsigned long>(info.f_type)) {
        case EXT4_SUPER_MAGIC:
            return "ext4";
        case XFS_SUPER_MAGIC:
            return "xfs";
        case BTRFS_SUPER_MAGIC:
            return "btrfs";
        case TMPFS_MAGIC:
            return "tmpfs (memory: a flush costs nothing)";
        case OVERLAYFS_SUPER_MAGIC:
            return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "file system 0x%lx",
                          static_cast<unsigned long>(info.f_type));
            return hex;
        }
    }
}

// The cluster's own counters, through one connection of the superuser over
// the Unix socket held for the whole part, so that asking starts no backend.
class ClusterStats {
public:
    explicit ClusterStats(const kovra::test::PostgresCluster& cluster) {
        const std::string conninfo = "host=" + cluster.SocketDir() +
                                     " port=" + std::to_string(cluster.Port()) +
                                     " dbname=kovra user=postgres connect_timeout=10"
                                     " options='-c statement_timeout=10000'";
        m_conn = PQconnectdb(conninfo.c_str());
    }
    ~ClusterStats() { PQfinish(m_conn); }
    ClusterStats(const ClusterStats&) = delete;
    ClusterStats& operator=(const ClusterStats&) = delete;

    bool Connected() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }
    std::string Error() const { return m_conn ? PQerrorMessage(m_conn) : "out of memory"; }

    // The first row of the statement's answer; empty when it failed or had
    // no row.
    std::vector<std::string> Row(const char* sql) {
        std::vector<std::string> row;
        PGresult* result = PQexec(m_conn, sql);
        const auto status = PQresultStatus(result);
        if ((status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) && PQntuples(result) > 0) {
            for (int i = 0; i < PQnfields(result); ++i) row.emplace_back(PQgetvalue(result, 0, i));
        }
        PQclear(result);
        return row;
    }
    bool Exec(const char* sql) {
        PGresult* result = PQexec(m_conn, sql);
        const bool ok =
            PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
        return ok;
    }

private:
    PGconn* m_conn = nullptr;
};

// One column of the table: a setup under the same load.
struct Column {
    std::string head[3];
    Result load;
    // Per paid lookup over the measured window; negative: not measured.
    double serverCpuMicros = -1;    // all kovra-server processes of the setup
    double postgresCpuMicros = -1;  // the whole cluster
    double clientCpuMicros = -1;    // this bench's client threads
    double machineBusyCores = -1;   // cores in use, by anything
    double flushesPerLookup = -1;   // pg_stat_wal's syncs per updated key row
    double flushMillis = -1;        // the mean time of one of them
};

// Figures at one end of a measured window.
struct Sample {
    Clock::time_point at;
    double servers = 0, postgres = 0, bench = 0, machine = 0;
    // Rows of query_key updated, WAL flushes (fdatasync) and their time, from
    // the statistics, which each backend publishes within about 1 s: their
    // ratios hold, their own sizes lag.
    double updates = -1, syncs = -1, syncMillis = -1;
};

Column Measure(const std::string& h1, const std::string& h2, const std::string& h3,
               const std::vector<std::string>& endpoints, const std::vector<std::string>& keys,
               const std::vector<pid_t>& servers, pid_t postmaster, ClusterStats* stats) {
    Sample at[2];
    int taken = 0;
    const auto take = [&] {
        Sample& s = at[std::min(taken++, 1)];
        s.at = Clock::now();
        for (pid_t pid : servers) s.servers += CpuSeconds(pid);
        if (postmaster) s.postgres = ClusterCpuSeconds(postmaster);
        s.bench = CpuSeconds(::getpid());
        s.machine = MachineBusySeconds();
        if (stats) {
            const auto row = stats->Row(
                "SELECT (SELECT n_tup_upd FROM pg_stat_user_tables WHERE relname = 'query_key'), "
                "wal_sync, wal_sync_time FROM pg_stat_wal");
            if (row.size() == 3) {
                s.updates = std::atof(row[0].c_str());
                s.syncs = std::atof(row[1].c_str());
                s.syncMillis = std::atof(row[2].c_str());
            }
        }
    };
    Column column{{h1, h2, h3}, Load(endpoints, "353325060000001", keys, 0, take)};
    const double n = static_cast<double>(column.load.requests);
    if (taken != 2 || n == 0) return column;
    const Sample &a = at[0], &b = at[1];
    column.serverCpuMicros = (b.servers - a.servers) * 1e6 / n;
    if (postmaster) column.postgresCpuMicros = (b.postgres - a.postgres) * 1e6 / n;
    column.clientCpuMicros = (b.bench - a.bench) * 1e6 / n;
    column.machineBusyCores =
        (b.machine - a.machine) / std::chrono::duration<double>(b.at - a.at).count();
    if (a.syncs >= 0 && b.syncs >= 0 && b.updates > a.updates) {
        column.flushesPerLookup = (b.syncs - a.syncs) / (b.updates - a.updates);
        if (b.syncs > a.syncs)
            column.flushMillis = (b.syncMillis - a.syncMillis) / (b.syncs - a.syncs);
    }
    return column;
}

void PrintColumns(const std::vector<Column>& columns) {
    constexpr int kLabel = 30, kCell = 12;
    for (int line = 0; line < 3; ++line) {
        std::printf("%-*s", kLabel, "");
        for (const Column& c : columns) std::printf("%*s", kCell, c.head[line].c_str());
        std::printf("\n");
    }
    const auto row = [&](const char* label, int decimals, auto value) {
        std::printf("%-*s", kLabel, label);
        for (const Column& c : columns) {
            const double v = value(c);
            if (v < 0) {
                std::printf("%*s", kCell, "-");
            } else {
                std::printf("%*.*f", kCell, decimals, v);
            }
        }
        std::printf("\n");
    };
    row("paid lookups/s", 0, [](const Column& c) { return c.load.requestsPerSecond; });
    row("p50 latency (us)", 0, [](const Column& c) { return c.load.p50Micros; });
    row("p99 latency (us)", 0, [](const Column& c) { return c.load.p99Micros; });
    row("failed lookups", 0, [](const Column& c) { return static_cast<double>(c.load.failures); });
    row("kovra-server CPU (us/lookup)", 0, [](const Column& c) { return c.serverCpuMicros; });
    row("postgres CPU (us/lookup)", 0, [](const Column& c) { return c.postgresCpuMicros; });
    row("bench clients CPU (us/lookup)", 0, [](const Column& c) { return c.clientCpuMicros; });
    row("machine busy (cores)", 2, [](const Column& c) { return c.machineBusyCores; });
    row("WAL flushes per lookup", 2, [](const Column& c) { return c.flushesPerLookup; });
    row("WAL flush, mean (ms)", 2, [](const Column& c) { return c.flushMillis; });
}

// Adds each key with credits for far more lookups than a run makes.
bool AddKeys(const std::string& exe, const std::vector<std::string>& keys,
             std::vector<std::string> database, const std::string& log) {
    for (const std::string& key : keys) {
        std::vector<std::string> args{"--add-key", key, "--credits", "100000000"};
        args.insert(args.end(), database.begin(), database.end());
        if (RunToEnd(exe, args, log) != 0) return false;
    }
    return true;
}

std::string LogText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Paid lookups of this version's servers beside servers of the previous
// version (given as --baseline EXE) on a SQLite file and a PostgreSQL
// database of their own, under the same load, alternately, kPreviousRounds
// times: what a change of the paid lookup gains or costs on each store, and
// PostgreSQL beside SQLite in each round.
constexpr int kPreviousRounds = 5;

// The median of the values and their spread (lowest and highest), as text.
std::string MedianSpread(std::vector<double> values, int decimals) {
    if (values.empty()) return "-";
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    char text[128];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, median, decimals, values.front(),
                  decimals, values.back());
    return text;
}

bool PreviousVersionFigures(const std::string& baseline, const std::filesystem::path& dir,
                            const std::string& sqliteEndpoint, pid_t sqliteServer,
                            const std::string& pgEndpoint, pid_t pgServer,
                            kovra::test::PostgresCluster& cluster, const std::string& secret,
                            ClusterStats& stats) {
    std::vector<std::string> keys;
    for (int c = 1; c <= kClients; ++c) keys.push_back("BENCH-" + std::to_string(100 + c));
    if (baseline.empty()) {
        std::printf(
            "\nPaid lookups of the previous version: not measured (give --baseline EXE, a "
            "server of the previous version)\n");
        return true;
    }
    const std::string db = (dir / "baseline.db").string();
    const std::string log = (dir / "baseline.log").string();
    const std::string uri = cluster.Uri();
    const std::string pgDb = uri.substr(0, uri.rfind('/') + 1) + "baseline";
    if (!stats.Exec("CREATE DATABASE baseline OWNER kovra") ||
        !AddKeys(baseline, keys, {"--db", db}, log) ||
        !AddKeys(baseline, keys, {"--db", pgDb, "--secret-file", secret}, log)) {
        std::printf("previous version: %s cannot add the keys:\n%s", baseline.c_str(),
                    LogText(log).c_str());
        return false;
    }
    // A log each: the port is read from the server's own.
    auto sqliteBefore = StartServer(baseline, db, {}, (dir / "baseline-sqlite.log").string());
    auto pgBefore = StartServer(baseline, pgDb, {"--secret-file", secret},
                                (dir / "baseline-postgres.log").string());
    if (!sqliteBefore->Listening() || !pgBefore->Listening()) {
        std::printf("previous version: %s did not start:\n%s%s", baseline.c_str(),
                    sqliteBefore->Log().c_str(), pgBefore->Log().c_str());
        return false;
    }
    std::vector<Column> columns;
    for (int round = 0; round < kPreviousRounds; ++round) {
        columns.push_back(Measure("SQLite", "previous", "version", {sqliteBefore->Endpoint()}, keys,
                                  {sqliteBefore->Child().Pid()}, 0, nullptr));
        columns.push_back(Measure("PostgreSQL", "previous", "version", {pgBefore->Endpoint()}, keys,
                                  {pgBefore->Child().Pid()}, cluster.Pid(), &stats));
        columns.push_back(Measure("SQLite", "this", "version", {sqliteEndpoint}, keys,
                                  {sqliteServer}, 0, nullptr));
        columns.push_back(Measure("PostgreSQL", "this", "version", {pgEndpoint}, keys, {pgServer},
                                  cluster.Pid(), &stats));
    }
    bool ok = sqliteBefore->Stop() == 0 && pgBefore->Stop() == 0;
    std::printf(
        "\nPaid lookups of the previous version (%s) and of this one, %d clients with a key\n"
        "each, alternately %d times\n",
        baseline.c_str(), kClients, kPreviousRounds);
    PrintColumns(columns);
    // Per round: column at of the four, as the figure picks it.
    auto rounds = [&](std::size_t at, auto figure) {
        std::vector<double> values;
        for (std::size_t r = 0; r < columns.size() / 4; ++r) values.push_back(figure(4 * r + at));
        return values;
    };
    auto rate = [&](std::size_t i) { return columns[i].load.requestsPerSecond; };
    auto ratio = [&](std::size_t over, std::size_t under) {
        return rounds(0, [&](std::size_t i) { return rate(i + over) / rate(i + under); });
    };
    std::printf("median (lowest-highest) of the %d rounds:\n", kPreviousRounds);
    std::printf("  PostgreSQL/SQLite, paid lookups/s:  previous %s, this %s\n",
                MedianSpread(ratio(1, 0), 2).c_str(), MedianSpread(ratio(3, 2), 2).c_str());
    std::printf("  this/previous, paid lookups/s:      SQLite %s, PostgreSQL %s\n",
                MedianSpread(ratio(2, 0), 2).c_str(), MedianSpread(ratio(3, 1), 2).c_str());
    auto cpu = [&](std::size_t at, bool postgres) {
        return MedianSpread(rounds(at,
                                   [&](std::size_t i) {
                                       return postgres ? columns[i].postgresCpuMicros
                                                       : columns[i].serverCpuMicros;
                                   }),
                            0);
    };
    // The CPU that PostgreSQL's side spends per lookup beside what SQLite's
    // server spends: whether the gap is work or waiting.
    auto cpuRatio = [&](std::size_t pg, std::size_t sqlite) {
        return MedianSpread(rounds(0,
                                   [&](std::size_t i) {
                                       return (columns[i + pg].serverCpuMicros +
                                               columns[i + pg].postgresCpuMicros) /
                                              columns[i + sqlite].serverCpuMicros;
                                   }),
                            2);
    };
    std::printf(
        "  CPU per lookup, (kovra-server + postgres) / SQLite's kovra-server: previous %s, "
        "this %s\n",
        cpuRatio(1, 0).c_str(), cpuRatio(3, 2).c_str());
    std::printf("  CPU us/lookup, SQLite: kovra-server previous %s, this %s\n",
                cpu(0, false).c_str(), cpu(2, false).c_str());
    std::printf(
        "  CPU us/lookup, PostgreSQL: kovra-server previous %s, this %s;\n"
        "                             postgres previous %s, this %s\n",
        cpu(1, false).c_str(), cpu(3, false).c_str(), cpu(1, true).c_str(), cpu(3, true).c_str());
    for (const Column& c : columns) ok = ok && c.load.failures == 0;
    return ok;
}

// A public TAC list's size, imported into each store while a server of it
// answers lookups.
bool ImportFigures(const std::string& exe, const std::filesystem::path& dir,
                   const std::string& sqliteDb, std::vector<std::string> postgres,
                   const std::string& sqliteEndpoint, const std::string& pgEndpoint) {
    constexpr int kRows = 200'000;
    const std::string csv = (dir / "tacs.csv").string();
    {
        std::ofstream out(csv);
        out << "tac,model\n";
        char line[64];
        for (int i = 0; i < kRows; ++i) {
            std::snprintf(line, sizeof line, "%08d,Phone model %d\n", 35'000'000 + i, i);
            out << line;
        }
    }
    std::printf("\nImporting %d TAC rows (--import-tac) while %d clients make paid lookups\n",
                kRows, kClients);
    const std::string log = (dir / "import.log").string();
    std::vector<std::string> keys;
    for (int c = 1; c <= kClients; ++c) keys.push_back("BENCH-" + std::to_string(100 + c));
    bool ok = true;
    for (int store = 0; store < 2; ++store) {
        std::vector<std::string> args{"--import-tac", csv};
        if (store == 0) {
            args.insert(args.end(), {"--db", sqliteDb});
        } else {
            args.insert(args.end(), postgres.begin(), postgres.end());
        }
        double seconds = -1;
        int status = -1;
        std::thread import([&] {
            std::this_thread::sleep_for(kWarmUp + std::chrono::milliseconds(200));
            const auto start = Clock::now();
            status = RunToEnd(exe, args, log);
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
        const Result during =
            Load({store == 0 ? sqliteEndpoint : pgEndpoint}, "353325060000001", keys);
        import.join();
        std::printf(
            "%-12s import %.2f s (exit %d); lookups meanwhile: %.0f/s, p99 %.0f us, "
            "%ld failed\n",
            store == 0 ? "SQLite" : "PostgreSQL", seconds, status, during.requestsPerSecond,
            during.p99Micros, during.failures);
        ok = ok && status == 0 && during.failures == 0;
    }
    if (!ok) std::printf("import: failed:\n%s", LogText(log).c_str());
    return ok;
}

// Paid lookups per second and their latency with kClients clients, on the
// SQLite server already running and on a throwaway PostgreSQL cluster with
// one and two servers; false when something that should work did not.
bool PostgresFigures(const std::string& exe, const std::string& baseline,
                     const std::filesystem::path& dir, const std::string& sqliteDb,
                     const std::string& sqliteEndpoint, pid_t sqliteServer) {
    std::printf(
        "\nPaid lookups, SQLite beside PostgreSQL: %d clients, each with a key of its own\n",
        kClients);
    for (const char* program : {"postgres", "initdb", "psql"}) {
        const std::string path = std::string(KOVRA_PG_BINDIR "/") + program;
        if (::access(path.c_str(), X_OK) != 0) {
            std::printf("PostgreSQL: skipped, %s is missing (scripts/deps.sh installs it)\n",
                        path.c_str());
            return true;
        }
    }
    // Settings as in service: fsync on, the default synchronous_commit; the
    // flush timing costs a clock reading per flush.
    kovra::test::PostgresCluster cluster({.fsync = true, .settings = {"track_wal_io_timing=on"}});
    if (!cluster.Running()) {
        std::printf("PostgreSQL: the cluster did not start: %s\n", cluster.Problem().c_str());
        return false;
    }
    const std::string uri = cluster.Uri();
    const std::string secret = (dir / "postgres.secret").string();
    const std::string log = (dir / "postgres-servers.log").string();
    std::vector<std::string> keys;
    for (int c = 1; c <= kClients; ++c) keys.push_back("BENCH-" + std::to_string(100 + c));
    if (!AddKeys(exe, keys, {"--db", sqliteDb}, log) ||
        !AddKeys(exe, keys, {"--db", uri, "--secret-file", secret}, log) ||
        !AddKeys(exe, {"BENCH-KEY"}, {"--db", uri, "--secret-file", secret}, log)) {
        std::printf("PostgreSQL: cannot add the keys:\n%s", LogText(log).c_str());
        return false;
    }
    ClusterStats stats(cluster);
    if (!stats.Connected()) {
        std::printf("PostgreSQL: cannot read the statistics: %s", stats.Error().c_str());
        return false;
    }
    const auto version = stats.Row("SHOW server_version");
    const std::string data = cluster.SocketDir();  // beside the data folder
    std::printf(
        "PostgreSQL %s over loopback TCP, fsync on, synchronous_commit on unless said, other\n"
        "settings default; data on %s, where an 8 KiB write + fdatasync takes %.2f ms\n"
        "(median). SQLite commits without waiting for the disk (WAL, synchronous=NORMAL):\n"
        "the column with synchronous_commit off is its like. 2 servers: 8 clients each.\n",
        version.empty() ? "?" : version[0].substr(0, version[0].find(' ')).c_str(),
        FileSystemOf(data).c_str(), SyncMillis(dir));

    auto first =
        StartServer(exe, uri, {"--secret-file", secret}, (dir / "postgres-server-1.log").string());
    auto second =
        StartServer(exe, uri, {"--secret-file", secret}, (dir / "postgres-server-2.log").string());
    if (!first->Listening() || !second->Listening()) {
        std::printf("PostgreSQL: kovra-server did not start:\n%s%s", first->Log().c_str(),
                    second->Log().c_str());
        return false;
    }
    const std::string one = first->Endpoint(), two = second->Endpoint();
    const pid_t postmaster = cluster.Pid();

    std::vector<Column> columns;
    columns.push_back(
        Measure("SQLite", "1 server", "", {sqliteEndpoint}, keys, {sqliteServer}, 0, nullptr));
    columns.push_back(Measure("PostgreSQL", "1 server", "", {one}, keys, {first->Child().Pid()},
                              postmaster, &stats));
    columns.push_back(Measure("PostgreSQL", "2 servers", "", {one, two}, keys,
                              {first->Child().Pid(), second->Child().Pid()}, postmaster, &stats));
    const int secondExit = second->Stop();
    columns.push_back(Measure("PostgreSQL", "1 server", "one key", {one}, {"BENCH-KEY"},
                              {first->Child().Pid()}, postmaster, &stats));
    bool asynchronous = stats.Exec("ALTER SYSTEM SET synchronous_commit = off") &&
                        stats.Exec("SELECT pg_reload_conf()");
    // The servers' sessions read the reloaded file before their next statement.
    columns.push_back(Measure("PostgreSQL", "1 server", "sync. off", {one}, keys,
                              {first->Child().Pid()}, postmaster, &stats));
    asynchronous = asynchronous && stats.Exec("ALTER SYSTEM RESET synchronous_commit") &&
                   stats.Exec("SELECT pg_reload_conf()");
    // A commit waiting for others to share its flush: commit_delay at a tenth
    // and at half a flush (PostgreSQL's documentation suggests half),
    // durability unchanged.
    const double flush = SyncMillis(dir);
    bool delayed = flush > 0;
    for (const double part : {0.1, 0.5}) {
        const int delayMicros = std::clamp(static_cast<int>(flush * 1000 * part), 1, 100000);
        const std::string delay = "ALTER SYSTEM SET commit_delay = " + std::to_string(delayMicros);
        delayed = delayed && stats.Exec(delay.c_str()) && stats.Exec("SELECT pg_reload_conf()");
        if (!delayed) break;
        columns.push_back(Measure("PostgreSQL", "commit_delay", std::to_string(delayMicros) + " us",
                                  {one}, keys, {first->Child().Pid()}, postmaster, &stats));
    }
    delayed = delayed && stats.Exec("ALTER SYSTEM RESET commit_delay") &&
              stats.Exec("SELECT pg_reload_conf()");
    PrintColumns(columns);
    if (!delayed) std::printf("(commit_delay: not measured)\n");
    std::printf("PostgreSQL/SQLite, paid lookups/s: 1 server %.2f, 2 servers %.2f\n",
                columns[1].load.requestsPerSecond / columns[0].load.requestsPerSecond,
                columns[2].load.requestsPerSecond / columns[0].load.requestsPerSecond);
    std::printf(
        "(CPU: utime + stime from /proc over the window; the cluster's is the postmaster's\n"
        "and its children's. WAL flushes: pg_stat_wal's syncs per updated key row.)\n");
    const bool previousOk = PreviousVersionFigures(baseline, dir, sqliteEndpoint, sqliteServer, one,
                                                   first->Child().Pid(), cluster, secret, stats);
    const bool importOk = ImportFigures(exe, dir, sqliteDb, {"--db", uri, "--secret-file", secret},
                                        sqliteEndpoint, one);
    const int firstExit = first->Stop();
    bool ok = asynchronous && previousOk && importOk && firstExit == 0 && secondExit == 0 &&
              cluster.Stop();
    for (const Column& c : columns) ok = ok && c.load.failures == 0;
    if (!ok) {
        std::printf("PostgreSQL: something failed; the servers' logs:\n%s%s", first->Log().c_str(),
                    second->Log().c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // [EXECUTABLE] [--throughput-only] [--no-postgres] [--baseline EXECUTABLE]
    std::string exe = KOVRA_SERVER_EXE;
    std::string baseline;
    bool throughputOnly = false, postgres = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--throughput-only") == 0) {
            throughputOnly = true;
        } else if (std::strcmp(argv[i], "--no-postgres") == 0) {
            postgres = false;
        } else if (std::strcmp(argv[i], "--baseline") == 0 && i + 1 < argc) {
            baseline = argv[++i];
        } else {
            exe = argv[i];
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // Thousands of client connections need descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const kovra::test::TempDir temp("kovra-server-bench");
    const std::filesystem::path& dir = temp.Path();
    const std::string db = (dir / "bench.db").string();
    const std::string log = (dir / "server.log").string();
    if (RunToEnd(exe, {"--add-key", "BENCH-KEY", "--credits", "100000000", "--db", db}, log) != 0) {
        std::fprintf(stderr, "cannot prepare %s with %s\n", db.c_str(), exe.c_str());
        return 1;
    }
    const auto server = StartServer(exe, db, {}, log);
    if (!server->Listening()) {
        std::fprintf(stderr, "%s did not start:\n%s", exe.c_str(), server->Log().c_str());
        return 1;
    }
    const int port = server->Port();
    const std::string endpoint = server->Endpoint();
    const pid_t serverPid = server->Child().Pid();
    TrivialResponder floor(8);
    const std::string floorEndpoint = kovra::test::EndpointAt(floor.Port());

    std::printf("server: %s\n", exe.c_str());
    std::printf("%d concurrent loopback clients, %lld s each, %u cores, descriptor limit %llu\n",
                kClients, static_cast<long long>(kMeasure.count()),
                std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(limit.rlim_cur));
    const Result trivial = Load({floorEndpoint}, "353325060000001", {});
    Print("trivial responder (floor)", trivial);
    const Result free = Load({endpoint}, "353325060000001", {}, serverPid);
    Print("kovra-server, no key", free);
    const Result paid = Load({endpoint}, "353325060000001", {"BENCH-KEY"}, serverPid);
    Print("kovra-server, paid (credit)", paid);
    if (free.requestsPerSecond > 0 && paid.requestsPerSecond > 0) {
        std::printf("throughput ratio floor/server: no key %.2f, paid %.2f\n",
                    trivial.requestsPerSecond / free.requestsPerSecond,
                    trivial.requestsPerSecond / paid.requestsPerSecond);
        std::printf("p99 ratio server/floor:        no key %.2f, paid %.2f\n",
                    free.p99Micros / trivial.p99Micros, paid.p99Micros / trivial.p99Micros);
    }
    if (!postgres) std::printf("\nPostgreSQL: left out (--no-postgres)\n");
    const bool postgresOk =
        !postgres || PostgresFigures(exe, baseline, dir, db, endpoint, serverPid);
    const bool throughputOk = trivial.failures + free.failures + paid.failures == 0 && postgresOk;

    if (throughputOnly) {
        const int exit = server->Stop();
        return throughputOk && exit == 0 ? 0 : 1;
    }

    std::printf(
        "\nA normal lookup while other clients hold connections (target: median < 5 ms,\n"
        "worst < 100 ms); probes for 4 s once they are connected, within the server's 10 s\n"
        "request deadline\n");
    const auto window = std::chrono::milliseconds(4000);
    // The same probes against the trivial responder: what the machine itself
    // adds (other processes, scheduling) to any lookup's time.
    PrintProbes("trivial responder (floor)", Probe(floorEndpoint, window), 0, 0);
    WaitQuiet(serverPid);  // done with the throughput runs
    PrintProbes("kovra-server, no other clients", Probe(endpoint, window), 0, 0);
    long rssWithIdle = -1, rssNow = -1;
    for (int count : {16, 1000, 5000}) {
        Holders holders(port, count, kHalfHead);
        WaitQuiet(serverPid);  // all accepted and read: they now only hold
        const Probes p = Probe(endpoint, window);
        const int held = holders.Held();
        if (count == 5000) {
            rssWithIdle = StatusKib(serverPid, "VmHWM");
            rssNow = StatusKib(serverPid, "VmRSS");
        }
        const std::string name = std::to_string(count) + " half-sent heads";
        PrintProbes(name.c_str(), p, held, count);
        holders.Close();
        WaitQuiet(serverPid);
    }
    {
        const std::string body = Envelope("353325060000001", 0);
        Holders tricklers(port, 32,
                          "POST /info.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n");
        WaitQuiet(serverPid);
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            for (std::size_t at = 0; !done && at < body.size(); ++at) {
                for (int fd : tricklers.Fds()) ::send(fd, body.data() + at, 1, MSG_NOSIGNAL);
                for (int i = 0; i < 100 && !done; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
        const Probes p = Probe(endpoint, window);
        const int held = tricklers.Held();
        done = true;
        trickle.join();
        PrintProbes("32 bodies trickled at 1 byte/s", p, held, 32);
    }
    std::printf(
        "server memory with 5,000 idle connections: peak %.1f MB, then %.1f MB (target: "
        "peak < 64 MB)\n",
        static_cast<double>(rssWithIdle) / 1024, static_cast<double>(rssNow) / 1024);

    std::printf("\nServer CPU time per request, one request at a time (each for 1 s)\n");
    for (const CostCase& c : CostCases()) {
        const double before = CpuSeconds(serverPid);
        const auto start = Clock::now();
        int n = 0, status = 0;
        while (Clock::now() - start < std::chrono::seconds(1) && n < 5000) {
            status = Exchange(port, c.request);
            ++n;
        }
        const double cpu = CpuSeconds(serverPid) - before;
        std::printf("%-36s %6zu bytes  HTTP %3d  %8.1f us CPU/request  (%d requests)\n", c.name,
                    c.request.size(), status, cpu * 1e6 / n, n);
    }

    const int exit = server->Stop();
    return throughputOk && exit == 0 ? 0 : 1;
}
