#include "QueryServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "Checksum.h"
#include "DeviceDatabase.h"
#include "LookupService.h"
#include "soapinfoSoapService.h"

namespace kovra::server {

namespace {

constexpr std::size_t kQueueLimit = 256;
constexpr std::size_t kHeaderAllowance = 16 * 1024;
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr int kDrainMillis = 1000;
constexpr std::size_t kDrainLimit = 1024 * 1024;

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

// Reads and drops what the client still sends, for a bounded time, so that
// closing with unread input does not reset the connection before the client
// has read our error answer.
void Drain(int fd) {
    char buffer[4096];
    std::size_t total = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMillis);
    while (total < kDrainLimit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
}

void FillCrcTableOnce() {
    static std::once_flag once;
    std::call_once(once, BuildCrcTable);
}

}  // namespace

struct QueryServer::Connection {
    int fd = -1;
    std::string peer;
};

// One thread's context: a gSOAP service context with the hooks below, a
// database connection and the lookup logic over it.
class QueryServer::Worker {
public:
    Worker(QueryServer& server, std::unique_ptr<DeviceDatabase> db)
        : m_server(server), m_db(std::move(db)), m_lookup(*m_db), m_service(SOAP_C_UTFSTRING) {
        struct soap* soap = m_service.soap;
        const ServerOptions& options = server.m_options;
        soap->user = this;
        soap->recv_timeout = options.recvTimeoutSeconds;
        soap->send_timeout = options.sendTimeoutSeconds;
        soap->transfer_timeout = options.transferTimeoutSeconds;
        soap->recv_maxlength = options.maxRequestBytes + kHeaderAllowance;
        soap->socket_flags = MSG_NOSIGNAL;
        soap->maxlevel = 32;  // our messages nest four deep
        soap->maxoccurs = 64;
        soap->lang = "zh-CN";  // the fault reasons are Chinese
        m_defaultParse = soap->fparse;
        soap->fparse = ParseHttp;
        // Only POST is served. Without these hooks the runtime answers HEAD and
        // OPTIONS with an empty 200.
        soap->fget = soap->fput = soap->fpatch = soap->fdel = soap->fopt = soap->fhead =
            RefuseMethod;
        m_defaultRecv = soap->frecv;
        soap->frecv = Receive;
        // The runtime polls the peer before it sends a fault and skips the
        // fault when the peer has half-closed; such a client still reads.
        soap->fpoll = [](struct soap*) { return SOAP_OK; };
        soap->fshutdownsocket = KeepSocket;
        soap->fclosesocket = KeepSocketOpen;
    }

    void Run() {
        Connection connection;
        while (m_server.Pop(connection)) {
            Serve(connection);
            std::lock_guard lock(m_server.m_mutex);
            --m_server.m_busy;
            m_server.m_idle.notify_all();
        }
    }

    // The operation itself, reached through infoSoapService::Query.
    int Answer(_ns1__Query* request, _ns1__QueryResponse* response) {
        struct soap* soap = m_service.soap;
        if (!request) return soap_sender_fault(soap, "请求中没有 Query 元素", nullptr);
        LookupRequest lookup;
        lookup.str = request->str;
        lookup.key = request->key;
        lookup.ver = request->ver;
        lookup.t = request->t;
        const LookupReply reply = m_lookup.Answer(lookup);
        m_kind = reply.identifierKind;
        m_outcome = reply.outcome;
        m_text = reply.text;  // lives until the answer has been written
        switch (reply.type) {
            case LookupReply::Type::SenderFault:
                return soap_sender_fault(soap, m_text.c_str(), nullptr);
            case LookupReply::Type::ReceiverFault:
                return soap_receiver_fault(soap, m_text.c_str(), nullptr);
            case LookupReply::Type::Answer:
                break;
        }
        if (response) response->QueryResult = &m_text;
        return SOAP_OK;
    }

private:
    static Worker& Self(struct soap* soap) { return *static_cast<Worker*>(soap->user); }

    void Serve(const Connection& connection) {
        struct soap* soap = m_service.soap;
        soap->socket = connection.fd;
        soap->keep_alive = 0;
        m_kind = "-";
        m_outcome = nullptr;
        m_linger = false;
        m_received = 0;

        if (soap_begin_serve(soap) == SOAP_OK) {
            // dispatch() reads the body and writes the answer or the fault.
            if (m_service.dispatch() != SOAP_OK && soap->error < SOAP_STOP) {
                m_linger = m_outcome == nullptr;  // not read to its end
                soap_send_fault(soap);
            }
        } else if (soap->error == SOAP_POST || soap->error == SOAP_POST_FILE) {
            // A body that is not a SOAP envelope: the runtime leaves such a
            // request to a form handler and answers nothing. It has let go of
            // the socket already (our close hook kept it open), so hand it back.
            m_linger = true;
            soap->socket = connection.fd;
            soap->version = 2;
            soap_sender_fault(soap, "请求不是 SOAP 消息", nullptr);
            soap_send_fault(soap);
            m_outcome = "malformed";
        }
        const int error = soap->error;
        m_service.destroy();
        soap->socket = SOAP_INVALID_SOCKET;
        Close(connection.fd);

        if (!m_outcome) {
            if (error == SOAP_EOF && m_received == 0) return;  // a connection that asked nothing
            if (error >= 400 && error < 600) {
                m_outcomeBuffer = "http-" + std::to_string(error);
            } else if (error == SOAP_EOF) {
                m_outcomeBuffer = "incomplete";
            } else if (error == SOAP_NO_METHOD) {
                m_outcomeBuffer = "unknown-operation";
            } else {
                m_outcomeBuffer = "malformed-" + std::to_string(error);
            }
            m_outcome = m_outcomeBuffer.c_str();
        }
        m_server.Log(connection.peer, m_kind, m_outcome);
    }

    // After the runtime has read the request line and headers.
    static int ParseHttp(struct soap* soap) {
        Worker& self = Self(soap);
        if (const int error = self.m_defaultParse(soap)) return error;
        std::string_view path(soap->path);
        path = path.substr(0, path.find('?'));
        if (path != kServicePath) {
            self.m_linger = true;
            return 404;
        }
#ifdef WITH_ZLIB
        // The runtime (built with zlib for TLS) would inflate a compressed
        // request past the size checks below; requests are never compressed.
        if (soap->zlib_in != SOAP_ZLIB_NONE) {
            self.m_linger = true;
            return 415;
        }
#endif
        if (soap->status == SOAP_POST) {
            // Requests must say their size, so that one that is too large
            // gets a 413 before its body is read.
            if ((soap->imode & SOAP_IO) == SOAP_IO_CHUNK || soap->length == 0) {
                self.m_linger = true;
                return 411;
            }
            if (soap->length > self.m_server.m_options.maxRequestBytes) {
                self.m_linger = true;
                return 413;
            }
        }
        return SOAP_OK;
    }

    static int RefuseMethod(struct soap* soap) {
        Self(soap).m_linger = true;
        return 405;
    }

    // The runtime's own receive (with its time-outs), counting what came in.
    static size_t Receive(struct soap* soap, char* buffer, size_t length) {
        Worker& self = Self(soap);
        const size_t n = self.m_defaultRecv(soap, buffer, length);
        self.m_received += n;
        return n;
    }

    // The runtime closes the connection when it is done with it; the socket
    // stays ours until Close(), so that an answer can still go out after the
    // runtime gave up on a request, and Stop() can break it off safely.
    static int KeepSocket(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }
    static int KeepSocketOpen(struct soap*, SOAP_SOCKET) { return SOAP_OK; }

    void Close(int fd) {
        // Our side is done sending; reading on lets an error answer reach the
        // client before a close with unread input would reset the connection.
        ::shutdown(fd, SHUT_WR);
        if (m_linger) Drain(fd);
        std::lock_guard lock(m_server.m_mutex);
        std::erase(m_server.m_active, fd);
        ::close(fd);
    }

    QueryServer& m_server;
    std::unique_ptr<DeviceDatabase> m_db;
    LookupService m_lookup;
    infoSoapService m_service;
    int (*m_defaultParse)(struct soap*) = nullptr;
    size_t (*m_defaultRecv)(struct soap*, char*, size_t) = nullptr;

    // State of the connection being served.
    const char* m_kind = "-";
    const char* m_outcome = nullptr;
    std::string m_outcomeBuffer;
    std::string m_text;
    bool m_linger = false;
    std::size_t m_received = 0;
};

QueryServer::QueryServer(ServerOptions options) : m_options(std::move(options)) {}

QueryServer::~QueryServer() { Stop(); }

bool QueryServer::Start(std::string* error) {
    if (m_started) {
        if (error) *error = "already started";
        return false;
    }
    FillCrcTableOnce();
    const int workers = m_options.workers > 0 ? m_options.workers : 1;
    std::vector<std::unique_ptr<DeviceDatabase>> connections;
    for (int i = 0; i < workers; ++i) {
        std::string why;
        auto db = DeviceDatabase::Open(m_options.databasePath, &why);
        if (!db) {
            if (error) *error = "cannot open the database " + m_options.databasePath + ": " + why;
            return false;
        }
        connections.push_back(std::move(db));
    }
    if (!Bind(error)) return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        if (error) *error = std::string("eventfd: ") + std::strerror(errno);
        for (int fd : m_listeners) ::close(fd);
        m_listeners.clear();
        return false;
    }
    m_stopping = false;
    for (auto& db : connections) {
        m_workers.push_back(std::make_unique<Worker>(*this, std::move(db)));
    }
    for (auto& worker : m_workers) {
        m_threads.emplace_back([w = worker.get()] { w->Run(); });
    }
    m_acceptor = std::thread([this] { AcceptLoop(); });
    m_started = true;
    return true;
}

bool QueryServer::Bind(std::string* error) {
    const bool loopbackDefault = m_options.listen.empty();
    const std::vector<std::string> hosts =
        loopbackDefault ? std::vector<std::string>{"127.0.0.1", "::1"} : m_options.listen;
    auto closeAll = [this] {
        for (int fd : m_listeners) ::close(fd);
        m_listeners.clear();
        m_addresses.clear();
    };

    // With port 0 the first socket picks the port and the others must get the
    // same one; should it be taken on another address, start over.
    for (int attempt = 0; attempt < 20; ++attempt) {
        int port = m_options.port;
        bool retry = false;
        std::vector<sockaddr_storage> bound;
        for (const std::string& host : hosts) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
            addrinfo* found = nullptr;
            const int gai = ::getaddrinfo(host.c_str(), "0", &hints, &found);
            if (gai != 0) {
                if (error) *error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
                closeAll();
                return false;
            }
            for (addrinfo* ai = found; ai && !retry; ai = ai->ai_next) {
                sockaddr_storage addr{};
                std::memcpy(&addr, ai->ai_addr, ai->ai_addrlen);
                if (addr.ss_family == AF_INET) {
                    reinterpret_cast<sockaddr_in&>(addr).sin_port = htons(port);
                } else if (addr.ss_family == AF_INET6) {
                    reinterpret_cast<sockaddr_in6&>(addr).sin6_port = htons(port);
                } else {
                    continue;
                }
                bool duplicate = false;
                for (const auto& b : bound) {
                    duplicate = duplicate || std::memcmp(&b, &addr, sizeof addr) == 0;
                }
                if (duplicate) continue;

                const int fd =
                    ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                int ok = fd >= 0 ? 0 : -1;
                const int one = 1;
                if (ok == 0) ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                if (ok == 0 && addr.ss_family == AF_INET6) {
                    // [::] must not also take IPv4, which may have its own socket.
                    ok = ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                }
                if (ok == 0) ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), ai->ai_addrlen);
                if (ok == 0) ok = ::listen(fd, 128);
                if (ok != 0) {
                    const int err = errno;
                    if (fd >= 0) ::close(fd);
                    if (loopbackDefault && addr.ss_family == AF_INET6 &&
                        (err == EADDRNOTAVAIL || err == EAFNOSUPPORT)) {
                        continue;  // no IPv6 on this machine: IPv4 alone then
                    }
                    if (m_options.port == 0 && port != 0 && err == EADDRINUSE) {
                        retry = true;
                        break;
                    }
                    if (error) {
                        *error = "cannot listen on " + PeerName(addr) + ": " + std::strerror(err);
                    }
                    ::freeaddrinfo(found);
                    closeAll();
                    return false;
                }
                socklen_t len = sizeof addr;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
                port = addr.ss_family == AF_INET
                           ? ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port)
                           : ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
                bound.push_back(addr);
                m_listeners.push_back(fd);
                m_addresses.push_back(PeerName(addr));
            }
            ::freeaddrinfo(found);
            if (retry) break;
        }
        if (retry) {
            closeAll();
            continue;
        }
        if (m_listeners.empty()) {
            if (error) *error = "no address to listen on";
            return false;
        }
        m_port = port;
        return true;
    }
    if (error) *error = "no free port for all addresses";
    return false;
}

void QueryServer::AcceptLoop() {
    std::vector<pollfd> fds;
    for (int fd : m_listeners) fds.push_back({fd, POLLIN, 0});
    fds.push_back({m_wakeFd, POLLIN, 0});
    int backoff = -1;  // poll timeout: none, unless accept ran out of descriptors
    for (;;) {
        const int n = ::poll(fds.data(), fds.size(), backoff);
        if (n < 0 && errno != EINTR) break;
        if (fds.back().revents) break;
        backoff = -1;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            for (;;) {
                sockaddr_storage peer{};
                socklen_t len = sizeof peer;
                const int fd =
                    ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        backoff = 100;  // let workers close some first
                    }
                    break;
                }
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                auto connection = std::make_unique<Connection>();
                connection->fd = fd;
                connection->peer = PeerName(peer);
                std::unique_lock lock(m_mutex);
                m_queueChanged.wait(lock,
                                    [this] { return m_stopping || m_queue.size() < kQueueLimit; });
                if (m_stopping) {
                    ::close(fd);
                    return;
                }
                m_queue.push_back(std::move(connection));
                m_queueChanged.notify_all();
            }
        }
    }
}

bool QueryServer::Pop(Connection& out) {
    std::unique_lock lock(m_mutex);
    m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
    if (m_stopping) return false;
    out = std::move(*m_queue.front());
    m_queue.pop_front();
    m_active.push_back(out.fd);
    ++m_busy;
    m_queueChanged.notify_all();
    return true;
}

void QueryServer::BreakActive() {
    for (int fd : m_active) ::shutdown(fd, SHUT_RDWR);
}

void QueryServer::Stop() {
    if (!m_started.exchange(false)) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_acceptor.join();
    for (int fd : m_listeners) ::close(fd);
    m_listeners.clear();
    {
        std::unique_lock lock(m_mutex);
        for (auto& connection : m_queue) ::close(connection->fd);
        m_queue.clear();
        m_idle.wait_for(lock, kStopGrace, [this] { return m_busy == 0; });
        BreakActive();  // a stalled client must not hold the stop
    }
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    m_workers.clear();
    ::close(m_wakeFd);
    m_wakeFd = -1;
}

void QueryServer::Log(const std::string& peer, const char* kind, const char* outcome) {
    if (!m_options.log) return;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard lock(m_logMutex);
    std::fprintf(m_options.log, "%s %s %s %s\n", stamp, peer.c_str(), kind, outcome);
    std::fflush(m_options.log);
}

}  // namespace kovra::server

// The generated skeleton declares the operation; each context's user pointer
// leads to the worker that owns it.
int infoSoapService::Query(_ns1__Query* request, _ns1__QueryResponse* response) {
    return static_cast<kovra::server::QueryServer::Worker*>(soap->user)->Answer(request, response);
}
