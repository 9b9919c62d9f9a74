// SPDX-License-Identifier: GPL-3.0-or-later
// An HTTP server for tests, in a thread of the test process, on an ephemeral
// loopback port: it records the bytes of each request and answers with
// scripted bytes (status line, headers, body, trickled bytes), then closes,
// resets or stays silent. Every wait in it is bounded, so a failing test
// cannot hang on it.
//
// Aiming an unchanged lookup at it (the default endpoint of Query):
//   LoopbackHttpServer server(answerWith(queryResponseAnswer("iPhone 12")));
//   kovra::setServiceEndpointForTesting(server.url());   // ServiceEndpoint.h
//   ... the lookup ...
//   EXPECT_NE(server.request().find("<ns1:key>K3Y</ns1:key>"), std::string::npos);
//   kovra::setServiceEndpointForTesting("");             // back to the default
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestSocket.h"

namespace kovra::test {

// One step of what the server does on a connection.
struct Step {
    enum class Kind { ReadRequest, Read, Send, HalfClose, Close, Reset, Silence, Stall };
    Kind kind = Kind::Close;
    std::string bytes;                   // Send
    std::size_t count = 0;               // Read
    std::chrono::milliseconds pause{0};  // Send: pause before each byte (trickle)

    // Reads one HTTP request: the header and Content-Length bytes of body.
    static Step readRequest();
    // Reads until at least n bytes have come (or the peer stops sending).
    static Step read(std::size_t n);
    static Step send(std::string bytes);
    // Sends one byte per interval.
    static Step trickle(std::string bytes, std::chrono::milliseconds interval);
    // Ends the server's sending (FIN) and goes on with the next step.
    static Step halfClose();
    // Closes the connection (FIN; RST when request bytes are still unread).
    static Step close();
    // Aborts the connection with RST.
    static Step reset();
    // Holds the connection open, sending nothing, until the peer closes it or
    // the server is destroyed.
    static Step silence();
    // The same, but reading nothing, so that a client that sends blocks.
    static Step stall();
};
using Script = std::vector<Step>;

// The usual script: read the request, send the answer, close.
Script answerWith(std::string bytes);

// An HTTP/1.1 answer: "HTTP/1.1 " + status, Content-Type (when not empty),
// Content-Length of body, the extra header lines (each ending in CR LF),
// "Connection: close", an empty line and the body.
std::string httpResponse(std::string_view status, std::string_view body,
                         std::string_view contentType = "application/soap+xml; charset=utf-8",
                         std::string_view extraHeaders = {});
// A SOAP 1.2 envelope as a gSOAP service writes it ("SOAP-ENV" prefix)
// around the given Body content (and Header content,
// when not empty), with the service namespace bound to "ns1".
std::string soap12Envelope(std::string_view body, std::string_view header = {});
// A 200 answer whose QueryResponse holds resultXml as the QueryResult's
// content (as written, so escape it where needed).
std::string queryResponseAnswer(std::string_view resultXml);

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t closedPort();

class LoopbackHttpServer {
public:
    // Serves every connection with the same script.
    explicit LoopbackHttpServer(Script script);
    // Connection i gets scripts[i]; later connections get the last one.
    explicit LoopbackHttpServer(std::vector<Script> scripts);
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    ~LoopbackHttpServer();

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(std::string_view path = "/info.asmx") const;

    // The bytes read on connection `index`, once its script has read all it
    // will; empty when no such connection came within the timeout.
    std::string request(std::size_t index = 0,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Connections accepted so far.
    std::size_t connections() const;
    // Whether the script of connection `index` is over (without waiting).
    bool ended(std::size_t index = 0) const;
    // Whether the client ended connection `index` (closed or reset it) while
    // the server was still sending or waiting, rather than the server ending
    // it; waits for the connection's script to end. Shows that a client gave
    // up by itself.
    bool clientHungUp(std::size_t index = 0,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    struct Record {
        std::string bytes;
        bool done = false;    // the script will read no more
        bool ended = false;   // the script is over
        bool hungUp = false;  // the client ended the connection first
    };
    void run();
    void serve(sock::Handle fd, const Script& script, std::size_t index);
    // Waits until fd has the event or the server stops; false on stop,
    // time-out or error.
    bool waitFor(sock::Handle fd, sock::Event event,
                 std::chrono::steady_clock::time_point deadline) const;
    void finish(std::size_t index);
    void end(std::size_t index, bool hungUp);

    std::vector<Script> m_scripts;
    sock::Handle m_listen = sock::kNone;
    sock::Wakeup m_wake;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
    std::thread m_thread;
};

}  // namespace kovra::test
