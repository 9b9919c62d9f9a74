// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy without TLS, for a build that has neither OpenSSL nor
// WinHTTP: an https:// endpoint fails at once with a reason that says so,
// and nothing is ever sent in the clear in its place.
#include "ProxyTls.h"
#include "TlsFailure.h"

namespace {

int NotInThisBuild(struct soap* soap) {
    return soap_set_sender_error(soap, "https:// endpoints are not in this build yet",
                                 "this build of kovra has no TLS; use an http:// endpoint",
                                 SOAP_SSL_ERROR);
}

}  // namespace

namespace kovra::tls {

void Attach(struct soap*) {}

bool Carried(const struct soap*) { return false; }

int Prepare(struct soap* soap) { return NotInThisBuild(soap); }

bool Active(const struct soap*) { return false; }

SOAP_SOCKET Open(struct soap* soap, const char*, const char*, int, OpenFunction, CloseFunction,
                 CallAbort*, std::string& checkedPeer) {
    checkedPeer.clear();
    NotInThisBuild(soap);
    return SOAP_INVALID_SOCKET;
}

// Never installed: no TLS connection is ever opened.
int Close(struct soap*, const std::string&) { return SOAP_OK; }

}  // namespace kovra::tls

namespace kovra {

// No handshake is ever made, so none failed for want of TLS at the peer.
bool PeerSpeaksNoTls(std::string_view) { return false; }

}  // namespace kovra
