// SPDX-License-Identifier: GPL-3.0-or-later
// An address checked, shown and normalized, and the build's default, with
// no library: the window checks the address kept in config.ini without
// loading the engine. Implemented in EndpointCheck.cpp (kovra_endpoint_check).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovra {

// Longest endpoint accepted; the runtime keeps the endpoint and its host in
// fixed buffers of about this size and would cut a longer one silently.
inline constexpr std::size_t kMaxEndpointLength = 1000;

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

}  // namespace kovra
