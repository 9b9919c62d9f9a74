// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopbackHttpServer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kovra::test {
namespace {

using Clock = std::chrono::steady_clock;

// No step of a test server may take longer than this.
constexpr auto kStepLimit = std::chrono::seconds(20);
// Nor may a request grow beyond this.
constexpr std::size_t kRequestLimit = 64 * 1024 * 1024;

// Lowercases a copy of the header so the name matches in any case, then looks for it after a CR
// LF, so a name on the first line never matches. The 17 skips the CR LF and "content-length:", and
// strtoull skips the spaces before the digits. For "POST / HTTP/1.1\r\nContent-Length: 42" it
// gives 42; it gives 0 when the header is absent or its value is not a number.
std::size_t contentLength(std::string_view header) {
    std::string lower(header);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

Step Step::readRequest() { return Step{Kind::ReadRequest, {}, 0, {}}; }
Step Step::read(std::size_t n) { return Step{Kind::Read, {}, n, {}}; }
Step Step::send(std::string bytes) { return Step{Kind::Send, std::move(bytes), 0, {}}; }
// A trickle is a Send step with a nonzero pause, which serve uses to send one byte at a time.
Step Step::trickle(std::string bytes, std::chrono::milliseconds interval) {
    return Step{Kind::Send, std::move(bytes), 0, interval};
}
Step Step::halfClose() { return Step{Kind::HalfClose, {}, 0, {}}; }
Step Step::stall() { return Step{Kind::Stall, {}, 0, {}}; }
Step Step::close() { return Step{Kind::Close, {}, 0, {}}; }
Step Step::reset() { return Step{Kind::Reset, {}, 0, {}}; }
Step Step::silence() { return Step{Kind::Silence, {}, 0, {}}; }

Script answerWith(std::string bytes) {
    return {Step::readRequest(), Step::send(std::move(bytes)), Step::close()};
}

// The Content-Length comes from body.size(), so it always matches the body given; each
// extraHeaders line must already end in CR LF.
std::string httpResponse(std::string_view status, std::string_view body,
                         std::string_view contentType, std::string_view extraHeaders) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\n";
    if (!contentType.empty()) {
        out += "Content-Type: ";
        out += contentType;
        out += "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

std::string soap12Envelope(std::string_view body, std::string_view header) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:ns1=\"http://query.belmaro.example/\">";
    if (!header.empty()) {
        out += "<SOAP-ENV:Header>";
        out += header;
        out += "</SOAP-ENV:Header>";
    }
    out += "<SOAP-ENV:Body>";
    out += body;
    out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
    return out;
}

std::string queryResponseAnswer(std::string_view resultXml) {
    std::string body = "<ns1:QueryResponse><ns1:QueryResult>";
    body += resultXml;
    body += "</ns1:QueryResult></ns1:QueryResponse>";
    return httpResponse("200 OK", soap12Envelope(body));
}

LoopbackHttpServer::LoopbackHttpServer(Script script)
    : LoopbackHttpServer(std::vector<Script>{std::move(script)}) {}

std::uint16_t closedPort() { return sock::ClosedPort(); }

LoopbackHttpServer::LoopbackHttpServer(std::vector<Script> scripts)
    : m_scripts(std::move(scripts)) {
    // An empty list gets one empty script, so m_scripts.size() - 1 in run never underflows; such a
    // connection is ended at once.
    if (m_scripts.empty()) m_scripts.emplace_back();
    m_listen = sock::ListenLoopback(m_port);
    if (m_listen == sock::kNone) throw std::runtime_error("cannot listen on loopback");
    // The thread starts last because run uses m_listen and m_wake. If listening fails, the throw
    // comes before any thread exists.
    m_thread = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The signal wakes run's accept wait and every wait in serve, so join returns without the 20 s
    // step limit running out; the listening socket is closed only after the thread that uses it
    // has ended.
    m_wake.Signal();
    m_thread.join();
    sock::Close(m_listen);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

std::string LoopbackHttpServer::request(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // On time-out this still returns whatever bytes were recorded so far, and returns empty only
    // when the connection was never accepted.
    m_changed.wait_for(lock, timeout,
                       [&] { return index < m_records.size() && m_records[index].done; });
    return index < m_records.size() ? m_records[index].bytes : std::string();
}

bool LoopbackHttpServer::clientHungUp(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout,
                       [&] { return index < m_records.size() && m_records[index].ended; });
    return index < m_records.size() && m_records[index].ended && m_records[index].hungUp;
}

bool LoopbackHttpServer::ended(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < m_records.size() && m_records[index].ended;
}

std::size_t LoopbackHttpServer::connections() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

bool LoopbackHttpServer::waitFor(sock::Handle fd, sock::Event event,
                                 Clock::time_point deadline) const {
    // duration_cast truncates, so a deadline less than a millisecond away counts as passed.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    return sock::WaitFor(fd, event, m_wake, static_cast<int>(left.count())) == sock::Waited::Ready;
}

void LoopbackHttpServer::run() {
    // Connections are served one at a time on this thread; a second client waits unserved until
    // the first script ends.
    for (std::size_t index = 0;; ++index) {
        // Accepting waits for the next client or for the destructor, nothing else.
        const sock::Waited waited = sock::WaitFor(m_listen, sock::Event::Readable, m_wake, -1);
        if (waited == sock::Waited::Woken) return;
        const sock::Handle fd =
            waited == sock::Waited::Ready ? sock::Accept(m_listen) : sock::kNone;
        if (fd == sock::kNone) {
            // The next ++index undoes this, so index stays equal to the record count; from 0 the
            // unsigned wrap returns it to 0.
            --index;
            continue;
        }
        {
            std::lock_guard lock(m_mutex);
            // The record is added before serving so that request and connections see the
            // connection at once.
            m_records.emplace_back();
        }
        m_changed.notify_all();
        // With three scripts, connections 0, 1 and 2 get their own, and connection 5 gets
        // scripts[2].
        serve(fd, m_scripts[std::min(index, m_scripts.size() - 1)], index);
    }
}

void LoopbackHttpServer::finish(std::size_t index) {
    {
        std::lock_guard lock(m_mutex);
        // done without ended: request returns now while the step still holds the connection.
        m_records[index].done = true;
    }
    m_changed.notify_all();
}

void LoopbackHttpServer::end(std::size_t index, bool hungUp) {
    {
        std::lock_guard lock(m_mutex);
        m_records[index].done = true;
        m_records[index].ended = true;
        m_records[index].hungUp = hungUp;
    }
    m_changed.notify_all();
}

void LoopbackHttpServer::serve(sock::Handle fd, const Script& script, std::size_t index) {
    std::string got;
    // Returns false on stop, time-out, end of stream, error, or once the request reaches
    // kRequestLimit. Each read copies all bytes so far into the record, so request can return a
    // partial request.
    auto readMore = [&](Clock::time_point deadline) {
        char buf[65536];
        if (!waitFor(fd, sock::Event::Readable, deadline)) return false;
        const long n = sock::Receive(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(m_mutex);
        m_records[index].bytes = got;
        return got.size() < kRequestLimit;
    };
    bool open = true;
    bool hungUp = false;
    for (const Step& step : script) {
        const auto deadline = Clock::now() + kStepLimit;
        switch (step.kind) {
            case Step::Kind::ReadRequest: {
                std::size_t headerEnd;
                while ((headerEnd = got.find("\r\n\r\n")) == std::string::npos)
                    if (!readMore(deadline)) break;
                if (headerEnd == std::string::npos) break;
                // With the blank line at offset 100 and Content-Length 42, total is 100 + 4 + 42 =
                // 146. Bytes read past total stay in got.
                const std::size_t total = headerEnd + 4 + contentLength(got.substr(0, headerEnd));
                while (got.size() < total)
                    if (!readMore(deadline)) break;
                break;
            }
            case Step::Kind::Read:
                // count is measured against every byte read on the connection so far, including
                // earlier steps, not against new bytes.
                while (got.size() < step.count)
                    if (!readMore(deadline)) break;
                break;
            case Step::Kind::Send: {
                // A trickle sends one byte per pause; a plain send tries the whole string at once.
                const std::size_t piece = step.pause.count() > 0 ? 1 : step.bytes.size();
                for (std::size_t at = 0; at < step.bytes.size(); at += piece) {
                    // Waiting on no socket serves as a sleep that the destructor can cut short;
                    // any result other than TimedOut stops the send.
                    if (step.pause.count() > 0 &&
                        sock::WaitFor(sock::kNone, sock::Event::Readable, m_wake,
                                      static_cast<int>(step.pause.count())) !=
                            sock::Waited::TimedOut)
                        break;  // the server is stopping
                    std::size_t sent = 0;
                    const std::size_t len = std::min(piece, step.bytes.size() - at);
                    while (sent < len && waitFor(fd, sock::Event::Writable, deadline)) {
                        const long n = sock::Send(fd, step.bytes.data() + at + sent, len - sent);
                        if (n <= 0) {
                            hungUp = true;
                            break;
                        }
                        sent += static_cast<std::size_t>(n);
                    }
                    // A partial piece means the deadline passed, the peer went away or the server
                    // stopped, so the rest is not sent.
                    if (sent < len) break;
                }
                break;
            }
            case Step::Kind::HalfClose:
                sock::ShutdownSend(fd);
                break;
            case Step::Kind::Stall:
                // Marked done first so request can return while the server holds the connection
                // without reading.
                finish(index);
                // Until the peer hangs up, or the server stops.
                if (waitFor(fd, sock::Event::HungUp, deadline)) hungUp = true;
                break;
            case Step::Kind::Close:
                // finish comes before closing so that a test woken by request sees the request
                // complete; open = false keeps the last line from closing fd again.
                finish(index);
                sock::Close(fd);
                open = false;
                break;
            case Step::Kind::Reset:
                finish(index);
                sock::Reset(fd);
                open = false;
                break;
            case Step::Kind::Silence: {
                finish(index);
                // Until the peer closes (or resets), or the server stops.
                char buf[4096];
                // Reads and throws away whatever comes; a receive of zero or less is taken as the
                // peer closing or resetting.
                while (waitFor(fd, sock::Event::Readable, deadline)) {
                    if (sock::Receive(fd, buf, sizeof buf) <= 0) {
                        hungUp = true;
                        break;
                    }
                }
                break;
            }
        }
        // After the server closes or the client hangs up, the remaining steps are skipped.
        if (!open || hungUp) break;
    }
    // Always reached, even when ReadRequest found no complete header, so clientHungUp and ended
    // never wait past the end of a script.
    end(index, hungUp);
    if (open) sock::Close(fd);
}

}  // namespace kovra::test
