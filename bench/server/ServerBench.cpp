// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server under load, as a process of its own (so that its memory and
// descriptors are its own, and any build of it can be measured: give the
// executable as the argument; by default the one built beside this).
//  1. Throughput and tail latency under 16 concurrent loopback clients,
//     beside a trivial responder that returns a fixed answer to the same load
//     (the floor that the network, the runtime's client and the machine set).
//  2. A normal lookup's median and worst time while 16, 1,000 and 5,000
//     clients hold half-sent heads, and while 32 clients trickle bodies at one
//     byte per second; the server's peak memory with 5,000 idle connections.
//  3. The server's CPU time per request for a normal lookup and for the
//     costliest requests we can build within the body cap.
// Everything stays on loopback and each part is bounded in time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Checksum.h"
#include "infoSoapProxy.h"

extern char** environ;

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
// proxy, as the dialog does for each press.
// With a server pid, also the server's CPU time per request: a figure that
// other load on the machine hardly moves.
Result Load(const std::string& endpoint, const std::string& str, const std::string& key,
            pid_t server = 0) {
    std::atomic<bool> measuring{false}, done{false};
    std::vector<std::vector<double>> latencies(kClients);
    std::vector<long> failures(kClients, 0);
    const std::int32_t t = static_cast<std::int32_t>(QueryChecksum(str));
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::string s = str, k = key, v = "1.0";
            while (!done) {
                _ns1__Query request;
                request.str = &s;
                request.key = key.empty() ? nullptr : &k;
                request.ver = &v;
                request.t = t;
                _ns1__QueryResponse response;
                const auto start = Clock::now();
                infoSoapProxy proxy(SOAP_C_UTFSTRING);
                const int rc = proxy.Query(endpoint.c_str(), nullptr, &request, &response);
                const bool ok = rc == SOAP_OK && response.QueryResult;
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
    measuring = true;
    const auto begin = Clock::now();
    std::this_thread::sleep_for(kMeasure);
    done = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = server ? CpuSeconds(server) - cpuBefore : 0;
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

// The server as a child process; its log goes to a file, as an operator's does.
class ServerChild {
public:
    ServerChild(const std::string& exe, std::vector<std::string> args, const std::string& logPath)
        : m_logPath(logPath) {
        args.insert(args.begin(), exe);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ServerChild() { Stop(); }

    pid_t Pid() const { return m_pid; }

    // The port from the "listening on" line; 0 when none came in 10 s.
    int WaitForPort() {
        const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && Clock::now() < deadline) {
            std::ifstream in(m_logPath);
            std::stringstream text;
            text << in.rdbuf();
            std::smatch match;
            const std::string log = text.str();
            if (std::regex_search(log, match, listening)) return std::atoi(match[1].str().c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // SIGTERM; SIGKILL when it has not ended in 10 s. Returns the exit status.
    int Stop() {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string m_logPath;
    pid_t m_pid = -1;
};

int RunToEnd(const std::string& exe, std::vector<std::string> args, const std::string& logPath) {
    ServerChild child(exe, std::move(args), logPath);
    int status = 0;
    ::waitpid(child.Pid(), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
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

}  // namespace

int main(int argc, char** argv) {
    // [EXECUTABLE] [--throughput-only]
    std::string exe = KOVRA_SERVER_EXE;
    bool throughputOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--throughput-only") == 0) {
            throughputOnly = true;
        } else {
            exe = argv[i];
        }
    }
    BuildCrcTable();
    signal(SIGPIPE, SIG_IGN);
    // Thousands of client connections need descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const auto dir = std::filesystem::temp_directory_path() /
                     ("kovra-server-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string db = (dir / "bench.db").string();
    const std::string log = (dir / "server.log").string();
    if (RunToEnd(exe, {"--add-key", "BENCH-KEY", "--credits", "100000000", "--db", db}, log) != 0) {
        std::fprintf(stderr, "cannot prepare %s with %s\n", db.c_str(), exe.c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }
    ServerChild server(exe, {"--listen", "127.0.0.1", "--port", "0", "--db", db}, log);
    const int port = server.WaitForPort();
    if (port == 0) {
        std::ifstream in(log);
        std::fprintf(stderr, "%s did not start:\n%s", exe.c_str(),
                     std::string(std::istreambuf_iterator<char>(in), {}).c_str());
        std::filesystem::remove_all(dir);
        return 1;
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/info.asmx";
    TrivialResponder floor(8);
    const std::string floorEndpoint =
        "http://127.0.0.1:" + std::to_string(floor.Port()) + "/info.asmx";

    std::printf("server: %s\n", exe.c_str());
    std::printf("%d concurrent loopback clients, %lld s each, %u cores, descriptor limit %llu\n",
                kClients, static_cast<long long>(kMeasure.count()),
                std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(limit.rlim_cur));
    const Result trivial = Load(floorEndpoint, "353325060000001", "");
    Print("trivial responder (floor)", trivial);
    const Result free = Load(endpoint, "353325060000001", "", server.Pid());
    Print("kovra-server, no key", free);
    const Result paid = Load(endpoint, "353325060000001", "BENCH-KEY", server.Pid());
    Print("kovra-server, paid (credit)", paid);
    if (free.requestsPerSecond > 0 && paid.requestsPerSecond > 0) {
        std::printf("throughput ratio floor/server: no key %.2f, paid %.2f\n",
                    trivial.requestsPerSecond / free.requestsPerSecond,
                    trivial.requestsPerSecond / paid.requestsPerSecond);
        std::printf("p99 ratio server/floor:        no key %.2f, paid %.2f\n",
                    free.p99Micros / trivial.p99Micros, paid.p99Micros / trivial.p99Micros);
    }

    if (throughputOnly) {
        const int exit = server.Stop();
        std::filesystem::remove_all(dir);
        return trivial.failures + free.failures + paid.failures == 0 && exit == 0 ? 0 : 1;
    }

    std::printf(
        "\nA normal lookup while other clients hold connections (target: median < 5 ms,\n"
        "worst < 100 ms); probes for 4 s once they are connected, within the server's 10 s\n"
        "request deadline\n");
    const auto window = std::chrono::milliseconds(4000);
    // The same probes against the trivial responder: what the machine itself
    // adds (other processes, scheduling) to any lookup's time.
    PrintProbes("trivial responder (floor)", Probe(floorEndpoint, window), 0, 0);
    WaitQuiet(server.Pid());  // done with the throughput runs
    PrintProbes("kovra-server, no other clients", Probe(endpoint, window), 0, 0);
    long rssWithIdle = -1, rssNow = -1;
    for (int count : {16, 1000, 5000}) {
        Holders holders(port, count, kHalfHead);
        WaitQuiet(server.Pid());  // all accepted and read: they now only hold
        const Probes p = Probe(endpoint, window);
        const int held = holders.Held();
        if (count == 5000) {
            rssWithIdle = StatusKib(server.Pid(), "VmHWM");
            rssNow = StatusKib(server.Pid(), "VmRSS");
        }
        const std::string name = std::to_string(count) + " half-sent heads";
        PrintProbes(name.c_str(), p, held, count);
        holders.Close();
        WaitQuiet(server.Pid());
    }
    {
        const std::string body = Envelope("353325060000001", 0);
        Holders tricklers(port, 32,
                          "POST /info.asmx HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n");
        WaitQuiet(server.Pid());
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
        const double before = CpuSeconds(server.Pid());
        const auto start = Clock::now();
        int n = 0, status = 0;
        while (Clock::now() - start < std::chrono::seconds(1) && n < 5000) {
            status = Exchange(port, c.request);
            ++n;
        }
        const double cpu = CpuSeconds(server.Pid()) - before;
        std::printf("%-36s %6zu bytes  HTTP %3d  %8.1f us CPU/request  (%d requests)\n", c.name,
                    c.request.size(), status, cpu * 1e6 / n, n);
    }

    const int exit = server.Stop();
    std::filesystem::remove_all(dir);
    return trivial.failures + free.failures + paid.failures == 0 && exit == 0 ? 0 : 1;
}
