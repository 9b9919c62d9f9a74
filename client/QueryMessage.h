// SPDX-License-Identifier: GPL-3.0-or-later
// The request as the proxy writes it: the namespace table and the SOAP
// message around "ns1:Query", for both operations.
#pragma once

#include "infoSoapProxy.h"

namespace kovra {

// The proxy's own copy of the namespace table; the same rows as the global
// one that soapcpp2 generates from info.h.
extern const Namespace kProxyNamespaces[];

// The whole message (envelope, header, body); the runtime's error or SOAP_OK.
int WriteQueryMessage(struct soap* soap, const QueryCall& call);
int WriteQueryMessage(struct soap* soap, const QueryDevCall& call);

}  // namespace kovra
