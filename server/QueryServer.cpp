// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "Checksum.h"
#include "DeviceStore.h"
#include "LookupService.h"
#include "RequestFraming.h"
#include "soapinfoSoapService.h"

namespace kovra::server {

namespace {

// A head longer than this is handed over as it is; the runtime refuses it.
constexpr std::size_t kHeaderAllowance = 8 * 1024;
constexpr auto kStopGrace = std::chrono::seconds(2);
// After an error answer the client's remaining input is read and dropped for
// a while, so that closing with unread input does not reset the connection
// before the client has read the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainLimit = 1024 * 1024;
constexpr auto kRefusalLogInterval = std::chrono::minutes(1);
constexpr int kAcceptBatch = 256;
// Descriptors kept free of connections: listeners, the database connections
// with their journal files, the log.
constexpr int kReservedDescriptors = 64;
// With a large descriptor limit, half of it would let buffered requests take
// more memory than this service should (up to 16 KiB each).
constexpr int kDefaultMaxConnections = 8192;
constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// epoll tags below this are listeners (their index) or the wake descriptor;
// anything else is a Connection's address.
constexpr std::uint64_t kWakeTag = 1024;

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

// The peer's address without its port: what the per-peer cap counts.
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

void FillCrcTableOnce() {
    static std::once_flag once;
    std::call_once(once, BuildCrcTable);
}

// Connections need descriptors: take all the process may have.
int RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur > 1'000'000 ? 1'000'000 : static_cast<int>(limit.rlim_cur);
}

}  // namespace

struct QueryServer::Connection {
    enum class Phase { Reading, Queued, Writing, Draining };
    int fd = -1;
    std::string peer;     // "127.0.0.1:51234", for the log
    std::string address;  // the peer's address bytes, for the per-peer cap
    Phase phase = Phase::Reading;
    bool watched = false;  // registered with epoll
    std::multimap<Clock::time_point, Connection*>::iterator deadline;
    bool hasDeadline = false;

    std::string input;      // the request as far as it has arrived
    std::size_t whole = 0;  // its full length, once the head is known
    bool continueSent = false;

    std::string output;  // the answer
    std::size_t written = 0;
    bool linger = false;  // drain the client's input before closing
    std::size_t drained = 0;
};

// One thread's context: a gSOAP service context with the hooks below, a
// database connection and the lookup logic over it. It reads the request from
// the connection's buffer and writes the answer into another, so no socket
// operation, and no slow client, can hold it.
class QueryServer::Worker {
public:
    Worker(QueryServer& server, std::unique_ptr<DeviceStore> db)
        : m_server(server), m_db(std::move(db)), m_lookup(*m_db), m_service(SOAP_C_UTFSTRING) {
        struct soap* soap = m_service.soap;
        const ServerOptions& options = server.m_options;
        soap->user = this;
        // No socket operation goes through the runtime any more, but it
        // reads these: with none set it would answer a request cut off by
        // the client's end of input with a fault, where it stays silent now.
        soap->recv_timeout = std::max(1, options.requestTimeoutMillis / 1000);
        soap->send_timeout = options.sendTimeoutSeconds;
        soap->recv_maxlength = options.maxRequestBytes + kHeaderAllowance;
        soap->socket_flags = MSG_NOSIGNAL;
        soap->maxlevel = 16;  // our messages nest four deep
        soap->maxoccurs = 16;
        soap->maxlength = static_cast<long>(options.maxRequestBytes);
        soap->lang = "zh-CN";  // the fault reasons are Chinese
        m_defaultParse = soap->fparse;
        soap->fparse = ParseHttp;
        // Only POST is served. Without these hooks the runtime answers HEAD and
        // OPTIONS with an empty 200.
        soap->fget = soap->fput = soap->fpatch = soap->fdel = soap->fopt = soap->fhead =
            RefuseMethod;
        soap->frecv = Receive;
        soap->fsend = Send;
        // The runtime polls the peer before it sends a fault and skips the
        // fault when the peer has half-closed; such a client still reads.
        soap->fpoll = [](struct soap*) { return SOAP_OK; };
        soap->fshutdownsocket = KeepSocket;
        soap->fclosesocket = KeepSocketOpen;
    }

    void Run() {
        Connection* connection = nullptr;
        while (m_server.Pop(connection)) {
            Serve(*connection);
            m_server.Finished(connection, SendAtOnce(*connection));
        }
    }

    // The runtime's own answer to an HTTP error, as it sends it after a
    // request head, for the event loop to send without a worker.
    // Without a socket the runtime writes a CGI "Status:" line; with one it
    // writes an HTTP status line. Our send hook captures everything, so
    // nothing reaches the descriptor given.
    std::string RenderHttpError(int status, int anyDescriptor) {
        Connection scratch;
        m_connection = &scratch;
        struct soap* soap = m_service.soap;
        soap_begin(soap);
        soap->socket = anyDescriptor;
        soap->keep_alive = 0;
        soap->error = status;
        soap_send_fault(soap);
        m_service.destroy();
        soap->socket = SOAP_INVALID_SOCKET;
        m_connection = nullptr;
        return scratch.output;
    }

    // The operation itself, reached through infoSoapService::Query.
    int Answer(_ns1__Query* request, _ns1__QueryResponse* response) {
        struct soap* soap = m_service.soap;
        if (!request) return soap_sender_fault(soap, "请求中没有 Query 元素", nullptr);
        QueryRequest lookup;
        lookup.str = request->str;
        lookup.key = request->key;
        lookup.ver = request->ver;
        lookup.t = request->t;
        const LookupReply reply = m_lookup.Answer(lookup);
        if (reply.databaseFailed) {
            m_server.ReportDatabaseFailure(m_db->LastError());
        }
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

    // An answer nearly always fits the socket's buffer: send it from here
    // without waiting, which spares the event loop the work. True when the
    // connection can be closed now; whatever remains is the loop's.
    static bool SendAtOnce(Connection& c) {
        c.input = std::string();
        if (c.continueSent && c.output.starts_with(kContinue)) c.written = sizeof kContinue - 1;
        while (c.written < c.output.size()) {
            const ssize_t n = ::send(c.fd, c.output.data() + c.written, c.output.size() - c.written,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            if (n <= 0) return true;  // the client is gone
            c.written += static_cast<std::size_t>(n);
        }
        return !c.linger;  // else the loop reads what the client still sends
    }

    void Serve(Connection& connection) {
        struct soap* soap = m_service.soap;
        m_connection = &connection;
        soap->socket = connection.fd;
        soap->keep_alive = 0;
        m_kind = "-";
        m_outcome = nullptr;
        m_linger = false;
        m_received = 0;
        m_markupTooRich = false;
        const RequestHead head = ScanHead(connection.input, m_server.m_options.maxRequestBytes);
        if (head.headLength > 0) {
            const std::string_view body =
                std::string_view(connection.input).substr(head.headLength, head.bodyLength);
            m_markupTooRich = !WithinMarkupBounds(CountMarkup(body));
        }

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
        m_connection = nullptr;
        connection.linger = m_linger;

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
            // Far more elements or attributes than any request of ours has:
            // the parser's cost grows faster than the body, so it is not
            // given such a body at all.
            if (self.m_markupTooRich) {
                self.m_linger = true;
                return 400;
            }
        }
        return SOAP_OK;
    }

    static int RefuseMethod(struct soap* soap) {
        Self(soap).m_linger = true;
        return 405;
    }

    // The request as the event loop buffered it, then the end of input.
    static size_t Receive(struct soap* soap, char* buffer, size_t length) {
        Worker& self = Self(soap);
        const std::string& input = self.m_connection->input;
        const size_t n = std::min(length, input.size() - self.m_received);
        std::memcpy(buffer, input.data() + self.m_received, n);
        self.m_received += n;
        return n;
    }

    // The answer goes to the event loop, which writes it without blocking.
    static int Send(struct soap* soap, const char* data, size_t length) {
        Self(soap).m_connection->output.append(data, length);
        return SOAP_OK;
    }

    // The runtime closes the connection when it is done with it; the socket
    // stays the event loop's, so that an answer can still go out after the
    // runtime gave up on a request.
    static int KeepSocket(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }
    static int KeepSocketOpen(struct soap*, SOAP_SOCKET) { return SOAP_OK; }

    QueryServer& m_server;
    std::unique_ptr<DeviceStore> m_db;
    LookupService m_lookup;
    infoSoapService m_service;
    int (*m_defaultParse)(struct soap*) = nullptr;

    // State of the connection being served.
    Connection* m_connection = nullptr;
    const char* m_kind = "-";
    const char* m_outcome = nullptr;
    std::string m_outcomeBuffer;
    std::string m_text;
    bool m_linger = false;
    bool m_markupTooRich = false;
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
    const int descriptors = RaiseDescriptorLimit();
    const int workers = m_options.workers > 0 ? m_options.workers : 1;
    const int usable = std::max(16, descriptors - kReservedDescriptors - 4 * workers);
    m_maxConnections = m_options.maxConnections > 0
                           ? std::min(m_options.maxConnections, usable)
                           : std::min({descriptors / 2, usable, kDefaultMaxConnections});
    std::vector<std::unique_ptr<DeviceStore>> connections;
    for (int i = 0; i < workers; ++i) {
        std::string why;
        auto db = OpenStore(m_options.databasePath, m_options.secretFile, &why);
        if (!db) {
            if (error) {
                *error = "cannot open the database " + PrintableDatabase(m_options.databasePath) +
                         ": " + why;
            }
            return false;
        }
        connections.push_back(std::move(db));
    }
    if (!Bind(error)) return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_wakeFd < 0 || m_epoll < 0) {
        if (error) *error = std::string("event loop: ") + std::strerror(errno);
        for (int fd : m_listeners) ::close(fd);
        m_listeners.clear();
        if (m_wakeFd >= 0) ::close(m_wakeFd);
        if (m_epoll >= 0) ::close(m_epoll);
        m_wakeFd = m_epoll = -1;
        return false;
    }
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listeners[i], &ev);
    }
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.u64 = kWakeTag;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake);

    m_stopping = false;
    m_stopRequested = false;
    for (auto& db : connections) {
        m_workers.push_back(std::make_unique<Worker>(*this, std::move(db)));
    }
    m_timeoutAnswer = m_workers.front()->RenderHttpError(408, m_wakeFd);
    for (auto& worker : m_workers) {
        m_threads.emplace_back([w = worker.get()] { w->Run(); });
    }
    m_loop = std::thread([this] { EventLoop(); });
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
                if (ok == 0) ok = ::listen(fd, 1024);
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

void QueryServer::EventLoop() {
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    bool stopping = false;
    Clock::time_point graceEnd{};
    for (;;) {
        // Sleep until the next deadline at most.
        int timeout = -1;
        auto next = Clock::time_point::max();
        if (!m_deadlines.empty()) next = m_deadlines.begin()->first;
        if (stopping) next = std::min(next, graceEnd);
        if (m_acceptPausedUntil != Clock::time_point{}) next = std::min(next, m_acceptPausedUntil);
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        const int n = ::epoll_wait(m_epoll, events, kBatch, timeout);
        if (n < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag < m_listeners.size()) {
                if (!stopping) Accept(m_listeners[tag], now);
            } else if (tag == kWakeTag) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(m_wakeFd, &count, sizeof count);
            } else {
                Connection& c = *reinterpret_cast<Connection*>(tag);
                switch (c.phase) {
                    case Connection::Phase::Reading:
                        Read(c);
                        break;
                    case Connection::Phase::Writing:
                        Write(c, now);
                        break;
                    case Connection::Phase::Draining:
                        Drain(c);
                        break;
                    case Connection::Phase::Queued:
                        break;
                }
            }
        }
        TakeFinished(now);
        Expire(now);
        if (m_acceptPausedUntil != Clock::time_point{} && now >= m_acceptPausedUntil) {
            m_acceptPausedUntil = {};
            for (std::size_t i = 0; i < m_listeners.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners[i], &ev);
            }
        }

        if (!stopping && m_stopRequested) {
            // Stop accepting; connections that asked nothing yet go now, the
            // others have a short grace to be answered.
            stopping = true;
            graceEnd = now + kStopGrace;
            for (int fd : m_listeners) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            std::vector<Connection*> idle;
            for (auto& [c, owned] : m_connections) {
                if (c->phase == Connection::Phase::Reading && c->input.empty()) idle.push_back(c);
            }
            for (Connection* c : idle) Close(*c);
        }
        if (stopping && (m_connections.empty() || Clock::now() >= graceEnd)) break;
    }
    // What is left and not in a worker's hands is broken off.
    std::vector<Connection*> left;
    for (auto& [c, owned] : m_connections) {
        if (c->phase != Connection::Phase::Queued) left.push_back(c);
    }
    for (Connection* c : left) Close(*c);
}

void QueryServer::Accept(int listener, Clock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors despite the cap: pause accepting briefly
                // rather than spin on a listener that stays readable.
                m_acceptPausedUntil = now + std::chrono::milliseconds(100);
                for (std::size_t l = 0; l < m_listeners.size(); ++l) {
                    epoll_event ev{};
                    ev.data.u64 = l;
                    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners[l], &ev);
                }
            }
            return;
        }
        std::string address = PeerAddress(peer);
        // Beyond a cap a connection is closed at once: queueing it would only
        // make it wait behind the ones that hold the service. Connections the
        // workers have just closed count no more.
        const auto it = m_perPeer.find(address);
        if (static_cast<int>(m_connections.size()) >= m_maxConnections ||
            (it != m_perPeer.end() && it->second >= m_options.maxPeerConnections)) {
            TakeFinished(now);
        }
        if (static_cast<int>(m_connections.size()) >= m_maxConnections) {
            Refuse(fd, PeerName(peer), "refused-connection-limit", now);
            continue;
        }
        int& fromPeer = m_perPeer[address];
        if (fromPeer >= m_options.maxPeerConnections) {
            Refuse(fd, PeerName(peer), "refused-peer-limit", now);
            continue;
        }
        ++fromPeer;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.fd = fd;
        c.peer = PeerName(peer);
        c.address = std::move(address);
        m_connections.emplace(&c, std::move(owned));
        SetDeadline(c, now + std::chrono::milliseconds(m_options.requestTimeoutMillis));
        // A client usually sends its request right after connecting: read
        // it now, and only wait for it through epoll when it is not all here.
        Read(c);
    }
}

void QueryServer::Refuse(int fd, const std::string& peer, const char* outcome,
                         Clock::time_point now) {
    ::close(fd);
    // One line per peer address a minute, however many are refused.
    const std::string address = peer.substr(0, peer.rfind(':'));
    auto [it, fresh] = m_refusalLogged.try_emplace(address, now);
    if (!fresh && now - it->second < kRefusalLogInterval) return;
    it->second = now;
    Log(peer, "-", outcome);
    if (m_refusalLogged.size() > 4096) {
        std::erase_if(m_refusalLogged,
                      [&](const auto& entry) { return now - entry.second >= kRefusalLogInterval; });
    }
}

void QueryServer::Read(Connection& c) {
    char buffer[4096];
    for (;;) {
        const std::size_t limit = c.whole ? c.whole : kHeaderAllowance;
        if (c.input.size() >= limit) break;
        const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, limit - c.input.size()), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c.watched) Watch(c, EPOLLIN);
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The client ended (or broke) its side before a whole request:
            // the runtime answers what there is, as it would on a socket.
            if (c.input.empty()) {
                Close(c);
            } else {
                Dispatch(c);
            }
            return;
        }
        c.input.append(buffer, static_cast<std::size_t>(n));
        if (!c.whole) {
            const RequestHead head = ScanHead(c.input, m_options.maxRequestBytes);
            if (head.headLength) {
                c.whole = head.headLength + head.bodyLength;
                if (head.expectContinue && c.input.size() < c.whole) {
                    // The client waits for this before it sends the body; the
                    // runtime's own copy is dropped from the answer later.
                    c.continueSent = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) ==
                                     sizeof kContinue - 1;
                }
            }
        }
    }
    Dispatch(c);
}

void QueryServer::Dispatch(Connection& c) {
    Unwatch(c);
    ClearDeadline(c);
    c.phase = Connection::Phase::Queued;
    {
        std::lock_guard lock(m_mutex);
        // Whole requests first: a flood of connections that ended early (and
        // whose answers mostly go nowhere) must not delay them.
        (c.input.size() >= c.whole && c.whole ? m_ready : m_readyCutOff).push_back(&c);
    }
    m_queueChanged.notify_one();
}

bool QueryServer::Pop(Connection*& out) {
    std::unique_lock lock(m_mutex);
    m_queueChanged.wait(
        lock, [this] { return m_stopping || !m_ready.empty() || !m_readyCutOff.empty(); });
    if (m_stopping) return false;
    auto& queue = m_ready.empty() ? m_readyCutOff : m_ready;
    out = queue.front();
    queue.pop_front();
    return true;
}

void QueryServer::Finished(Connection* c, bool closeNow) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        if (closeNow) {
            // Closed under the lock: once a client can see the end of its
            // connection, the loop finds it among the finished ones, and does
            // not count it against a cap any more.
            ::shutdown(c->fd, SHUT_WR);
            ::close(c->fd);
            c->fd = -1;
        }
        wake = m_finished.empty();  // else the loop has been woken already
        m_finished.push_back(c);
    }
    if (wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void QueryServer::TakeFinished(Clock::time_point now) {
    std::vector<Connection*> finished;
    {
        std::lock_guard lock(m_mutex);
        finished.swap(m_finished);
    }
    for (Connection* c : finished) {
        if (c->fd < 0) {
            Close(*c);  // answered and closed by the worker
            continue;
        }
        c->phase = Connection::Phase::Writing;
        SetDeadline(*c, now + std::chrono::seconds(m_options.sendTimeoutSeconds));
        Write(*c, now);
    }
}

void QueryServer::Write(Connection& c, Clock::time_point now) {
    while (c.written < c.output.size()) {
        const ssize_t n =
            ::send(c.fd, c.output.data() + c.written, c.output.size() - c.written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(c, EPOLLOUT);
            return;
        }
        if (n <= 0) {
            Close(c);  // the client is gone
            return;
        }
        c.written += static_cast<std::size_t>(n);
    }
    FinishWriting(c, now);
}

void QueryServer::FinishWriting(Connection& c, Clock::time_point now) {
    ::shutdown(c.fd, SHUT_WR);
    if (!c.linger) {
        Close(c);
        return;
    }
    c.output = std::string();
    c.phase = Connection::Phase::Draining;
    SetDeadline(c, now + kDrainTime);
    Watch(c, EPOLLIN);
    Drain(c);
}

void QueryServer::Drain(Connection& c) {
    char buffer[4096];
    while (c.drained < kDrainLimit) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) break;
        c.drained += static_cast<std::size_t>(n);
    }
    Close(c);
}

void QueryServer::Expire(Clock::time_point now) {
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection& c = *m_deadlines.begin()->second;
        ClearDeadline(c);
        if (c.phase == Connection::Phase::Reading && !c.input.empty()) {
            // A request begun but not whole in time: say so, then close. A
            // connection that never asked anything is closed without a word.
            Log(c.peer, "-", "http-408");
            c.input = std::string();
            c.output = m_timeoutAnswer;
            c.linger = true;
            c.phase = Connection::Phase::Writing;
            SetDeadline(c, now + std::chrono::seconds(m_options.sendTimeoutSeconds));
            Write(c, now);
        } else {
            Close(c);
        }
    }
}

void QueryServer::Watch(Connection& c, unsigned events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = reinterpret_cast<std::uint64_t>(&c);
    ::epoll_ctl(m_epoll, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
    c.watched = true;
}

void QueryServer::Unwatch(Connection& c) {
    if (c.watched) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    c.watched = false;
}

void QueryServer::SetDeadline(Connection& c, Clock::time_point when) {
    ClearDeadline(c);
    c.deadline = m_deadlines.emplace(when, &c);
    c.hasDeadline = true;
}

void QueryServer::ClearDeadline(Connection& c) {
    if (c.hasDeadline) m_deadlines.erase(c.deadline);
    c.hasDeadline = false;
}

void QueryServer::Close(Connection& c) {
    Unwatch(c);
    ClearDeadline(c);
    if (c.fd >= 0) ::close(c.fd);
    if (auto it = m_perPeer.find(c.address); it != m_perPeer.end() && --it->second <= 0) {
        m_perPeer.erase(it);
    }
    m_connections.erase(&c);  // the last use of c
}

void QueryServer::Stop() {
    if (!m_started.exchange(false)) return;
    m_stopRequested = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_loop.join();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    for (auto& thread : m_threads) thread.join();
    m_threads.clear();
    m_workers.clear();
    // Requests still waiting for a worker, or answered after the grace.
    std::vector<Connection*> left;
    for (auto& [c, owned] : m_connections) left.push_back(c);
    for (Connection* c : left) Close(*c);
    m_ready.clear();
    m_readyCutOff.clear();
    m_finished.clear();
    for (int fd : m_listeners) ::close(fd);
    m_listeners.clear();
    ::close(m_epoll);
    ::close(m_wakeFd);
    m_epoll = m_wakeFd = -1;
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

void QueryServer::ReportDatabaseFailure(const std::string& why) {
    constexpr auto kDatabaseReportInterval = std::chrono::seconds(10);
    if (!m_options.log) return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_logMutex);
    if (m_lastDatabaseReport != decltype(m_lastDatabaseReport){} &&
        now - m_lastDatabaseReport < kDatabaseReportInterval) {
        return;
    }
    m_lastDatabaseReport = now;
    std::fprintf(m_options.log, "kovra-server: database failure: %s\n",
                 why.empty() ? "unknown" : why.c_str());
    std::fflush(m_options.log);
}

}  // namespace kovra::server

// The generated skeleton declares the operation; each context's user pointer
// leads to the worker that owns it.
int infoSoapService::Query(_ns1__Query* request, _ns1__QueryResponse* response) {
    return static_cast<kovra::server::QueryServer::Worker*>(soap->user)->Answer(request, response);
}
