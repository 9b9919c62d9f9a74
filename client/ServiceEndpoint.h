// SPDX-License-Identifier: GPL-3.0-or-later
// The query service's addresses: the namespace, the SOAPAction of Query and
// the two default endpoints of infoSoapProxy; and how an https:// endpoint
// is trusted.
#pragma once

#include <string>
#include <string_view>

namespace kovra {

// Namespace URI of the service's elements.
inline constexpr const char kServiceNamespace[] = "http://query.belmaro.example/";
// SOAPAction of Query and QueryDev when the caller gives none.
inline constexpr const char kQueryAction[] = "http://query.belmaro.example/Query";
// Default endpoint of QueryDev: the local stand-in service.
inline constexpr const char kDevelopmentEndpoint[] = "http://localhost:22689/info.asmx";
// The system's trust store (Debian's ca-certificates), used for every
// https:// endpoint.
inline constexpr const char kSystemTrustStore[] = "/etc/ssl/certs/ca-certificates.crt";
// Longest endpoint accepted; the runtime keeps the endpoint and its host in
// fixed buffers of about this size and would cut a longer one silently.
inline constexpr std::size_t kMaxEndpointLength = 1000;

// Default endpoint of Query: the build's KOVRA_SERVICE_ENDPOINT, unless this
// run has chosen another. The pointer stays valid for the life of the process.
const char* serviceEndpoint();

// The build's KOVRA_SERVICE_ENDPOINT, whatever this run has chosen.
const char* builtInServiceEndpoint();

// Why an endpoint cannot be used, in words for the user; empty when it can:
// an http:// or https:// URL (the scheme in any case) with a host (name,
// IPv4 or [IPv6], addresses as inet_pton reads them: a host whose last
// label is a number, such as "127.1" or "0x7f.1", must be a dotted quad), an optional port 1 to
// 65535, and an optional path, query and fragment; no blanks (the runtime
// would take one for a list of endpoints), no user part, no control
// characters.
std::string checkServiceEndpoint(std::string_view endpoint);

// Longest address shown in a message; a longer one is cut, with "...".
inline constexpr std::size_t kMaxShownEndpointLength = 100;

// An address as a message may show it, refused ones too: a user name and
// password (before an "@" in the authority) become "***", and an address
// longer than kMaxShownEndpointLength is cut.
std::string shownServiceEndpoint(std::string_view endpoint);

// The endpoint as the runtime is to be given it: the scheme in lower case,
// no fragment (a fragment is never sent), and a "/" before a query that
// directly follows the authority (the runtime would drop that query).
std::string normalizedServiceEndpoint(std::string_view endpoint);

// Chooses the default endpoint of Query for the rest of the run, the way
// KOVRA_SERVICE_ENDPOINT does at build time (check it first with
// checkServiceEndpoint); it is kept normalized. An empty string restores the
// build's default. Every string set here is kept until the process ends, so
// a proxy that already holds the old pointer never sees it dangle. Safe from
// any thread.
void setServiceEndpoint(std::string_view endpoint);

// setServiceEndpoint for --endpoint: the option wins over the address kept
// in config.ini for the rest of the run (serviceEndpointChosenByOption).
void chooseServiceEndpointByOption(std::string_view endpoint);
bool serviceEndpointChosenByOption();

// Test seam: the same as setServiceEndpoint, so that a test can aim an
// unchanged lookup at a server of its own; it also forgets an option's
// choice, so config.ini's address is read again.
void setServiceEndpointForTesting(std::string_view endpoint);

// A private certificate authority trusted for https:// endpoints besides the
// system's trust store, for the rest of the run; empty: none.
void setExtraCaFile(std::string_view path);
// The file set by setExtraCaFile; empty when none. Valid until the next set.
std::string extraCaFile();
// Why a file cannot serve as extra authority, in words; empty when it can
// (readable, and holding at least one PEM certificate). In CaFileCheck.cpp
// with TLS; a build without it refuses every file (CaFileCheckNoTls.cpp).
std::string checkCaFile(const std::string& path);

}  // namespace kovra
