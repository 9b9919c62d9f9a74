// SPDX-License-Identifier: GPL-3.0-or-later
// A lookup's request and outcome, without the SOAP layer: the window builds
// requests and reads outcomes without the runtime's headers or libraries;
// the call itself is in Lookup.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class _ns1__Query;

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
    int error = 0;  // SOAP_OK
    // SOAP_OK without a QueryResult (absent or nil) leaves this false.
    bool hasResult = false;
    std::string answer;  // UTF-8 as received
    // For a failure: what went wrong, in words for a log or a terminal. It
    // begins with the kind ("service unreachable", "time-out", "certificate
    // or TLS problem", "HTTP status N", "SOAP fault", "the answer is larger
    // than ...") followed by the runtime's texts. Empty on success.
    std::string reason;

    bool ok() const { return error == 0; }
};

}  // namespace kovra
