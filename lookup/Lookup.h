// SPDX-License-Identifier: GPL-3.0-or-later
// One lookup as the dialog makes it, apart from any window: the request
// built from the two field texts, the call through a proxy of its own, and
// the outcome. The "查询" command, the dialog's batch and the command line
// all go through here, so that every lookup sends the same bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "CallAbort.h"
#include "soapH.h"

namespace kovra {

// What the fields hand over: GetWindowText with room for 19 and 14 units.
inline constexpr std::size_t kMaxIdentifierUnits = 19;
inline constexpr std::size_t kMaxKeyUnits = 14;
// Fewer UTF-8 bytes than this cannot be an IMEI or a serial number.
inline constexpr std::size_t kMinIdentifierBytes = 5;
inline constexpr char kClientVersion[] = "1.0";

// The request's strings, owned here; toQuery points a _ns1__Query at them.
struct LookupRequest {
    std::string identifier;  // UTF-8 of at most 19 units
    std::string key;         // UTF-8 of at most 14 units; empty: no key
    std::string version = kClientVersion;
    int checksum = 0;  // QueryChecksum of identifier
    // Where to send it; empty: the default endpoint at the time of the call.
    // A checked address (checkServiceEndpoint); it is sent normalized.
    std::string endpoint;

    // Whether the identifier may be sent at all (at least 5 bytes).
    bool acceptable() const { return identifier.size() >= kMinIdentifierBytes; }
    // The request element over these strings; valid while *this lives.
    _ns1__Query toQuery();
};

// Cuts the texts as the fields do (units beyond 19 and 14 are dropped, blanks
// kept) and computes the checksum.
LookupRequest MakeLookupRequest(std::u16string_view identifier, std::u16string_view key);

// How one call ended. error is SOAP_OK or the runtime's code.
struct LookupOutcome {
    int error = SOAP_OK;
    // SOAP_OK without a QueryResult (absent or nil) leaves this false.
    bool hasResult = false;
    std::string answer;  // UTF-8 as received
    // For a failure: what went wrong, in words for a log or a terminal. It
    // begins with the kind ("service unreachable", "time-out", "certificate
    // or TLS problem", "HTTP status N", "SOAP fault", "the answer is larger
    // than ...") followed by the runtime's texts. Empty on success.
    std::string reason;

    bool ok() const { return error == SOAP_OK; }
};

// One Query with a new proxy in SOAP_C_UTFSTRING, the request's endpoint
// (or the default one) and the default SOAPAction, within the proxy's bounds; everything the answer
// left in the context is released before this returns.
LookupOutcome RunLookup(LookupRequest request);
// The same, ended early (with an error) once abort->abort() is called from
// another thread: the socket is cut, the service's time-outs not waited out.
LookupOutcome RunLookup(LookupRequest request, std::shared_ptr<CallAbort> abort);

// Test seam: the bound of the whole call for the lookups that follow, in
// place of the proxy's kLookupTimeoutSeconds; 0 gives the proxy's back.
void setLookupTimeoutForTesting(std::chrono::milliseconds bound);

}  // namespace kovra
