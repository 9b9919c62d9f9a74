// SPDX-License-Identifier: GPL-3.0-or-later
// The query service's addresses: the namespace, the SOAPAction of Query and
// the two default endpoints of infoSoapProxy; and how an https:// endpoint
// is trusted. Implemented in ServiceEndpoint.cpp; the checks of an address
// and of a CA file have headers of their own, included here.
#pragma once

#include <string>
#include <string_view>

#include "CaFileCheck.h"
#include "EndpointCheck.h"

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

// Default endpoint of Query: the build's KOVRA_SERVICE_ENDPOINT, unless this
// run has chosen another. The pointer stays valid for the life of the process.
const char* serviceEndpoint();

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

}  // namespace kovra
