// SPDX-License-Identifier: GPL-3.0-or-later
// What a failed TLS handshake says about the server, for the reason a
// person reads.
#pragma once

#include <string_view>

namespace kovra {

// Whether the runtime's account of a failed handshake (its fault string and
// detail, which quote OpenSSL's reason) says that the server's first bytes
// were no TLS record at all: what a plain HTTP service sends back ("HTTP/1.1
// 400 Bad Request") to a ClientHello. Such a server is reached by http://.
bool PeerSpeaksNoTls(std::string_view runtimeText);

}  // namespace kovra
