// SPDX-License-Identifier: GPL-3.0-or-later
// The service's protocol: one request's bytes, as the event loop buffered
// them, in; the answer's bytes and what the log says of it out. The generated
// skeleton runs over these bytes in a gSOAP context of its own and never
// sees a socket: sending and closing belong to the connection. One handler
// serves one request at a time (one per worker thread).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "RequestFraming.h"
#include "ServerOptions.h"

namespace kovra::server {

class DeviceStore;
class SoapRuntime;  // the gSOAP context and its hooks (SoapHandler.cpp)

struct SoapResult {
    // The HTTP answer, never with an interim "100 Continue": whether one is
    // due is the connection's to know (it sends one only for a body it will
    // wait for).
    std::string answer;
    // The request was not read to its end: what the client still sends is
    // to be read and dropped before closing, lest the close reset the
    // connection before the client has read the answer.
    bool linger = false;
    const char* kind = "-";       // the identifier's kind, for the log
    std::string outcome;          // for the log; empty when the request asked nothing
    bool databaseFailed = false;  // the lookup got the database fault
};

class SoapHandler {
public:
    // Null with a message when the runtime cannot be set up.
    static std::unique_ptr<SoapHandler> Create(DeviceStore& store, const ServerOptions& options,
                                               std::string* error);
    ~SoapHandler();
    SoapHandler(const SoapHandler&) = delete;
    SoapHandler& operator=(const SoapHandler&) = delete;

    // A whole request, or what arrived of one before the client ended its
    // side. head is ScanHead's result over the same bytes; a head it refuses
    // gets that HTTP error without the runtime reading anything.
    SoapResult Handle(std::string_view request, const RequestHead& head);

    // The runtime's answer to an HTTP error after a request head (the 408
    // for a request not whole in time).
    std::string HttpError(int status);

private:
    explicit SoapHandler(std::unique_ptr<SoapRuntime> runtime);
    std::unique_ptr<SoapRuntime> m_runtime;
};

}  // namespace kovra::server
