// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the client tests: requests that own their strings and
// one whole lookup against a scripted loopback server.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "LoopbackHttpServer.h"
#include "infoSoapProxy.h"

namespace kovra::test {

// A Query request with its strings; a member set to nullopt is sent as null.
struct TestRequest {
    std::optional<std::string> str = std::string("356938035643809");
    std::optional<std::string> key = std::string("K3Y");
    std::optional<std::string> ver = std::string("1.0");
    int t = 0;
    _ns1__Query query;

    // Points the request's members at the strings above.
    _ns1__Query* get();
};

// The outcome of one Query, copied out before the proxy's destroy.
struct Outcome {
    int result = -99;
    bool hasResult = false;  // QueryResult not null
    std::string text;        // QueryResult's bytes
    short version = 0;       // the context's SOAP version after the call
    std::string request;     // the bytes the server read
};

// Runs one Query on a new proxy (SOAP_C_UTFSTRING) against a server that
// runs script; prepare, when given, sees the new proxy before the call, and
// inspect, when given, right after it.
using Inspect = std::function<void(infoSoapProxy&, _ns1__QueryResponse&)>;
using Prepare = std::function<void(infoSoapProxy&)>;
Outcome lookup(Script script, const Inspect& inspect = {}, const Prepare& prepare = {});
// The same with an answer sent after the request has been read.
Outcome lookupAnswer(std::string answer, const Inspect& inspect = {}, const Prepare& prepare = {});

// Makes the proxy connect to server whatever host and port its endpoint
// names (so that endpoints such as the development one or port 80 can be
// tried), and records what the runtime asked for. One proxy at a time.
struct ConnectTarget {
    std::string host;
    int port = 0;
};
void redirectConnections(infoSoapProxy& proxy, const LoopbackHttpServer& server,
                         ConnectTarget* asked);

// Splits an HTTP request into its header (up to the empty line, without it) and body.
std::pair<std::string, std::string> splitRequest(const std::string& request);

}  // namespace kovra::test
