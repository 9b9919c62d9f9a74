// SPDX-License-Identifier: GPL-3.0-or-later
// One lookup as the dialog makes it, apart from any window: the request
// built from the two field texts, the call through a proxy of its own, and
// the outcome. The "查询" command, the dialog's batch and the command line
// all go through here, so that every lookup sends the same bytes.
#pragma once

#include <chrono>
#include <memory>

#include "CallAbort.h"
#include "LookupRequest.h"
#include "soapH.h"

namespace kovra {

// LookupOutcome (LookupRequest.h) writes SOAP_OK as 0, without the runtime's
// headers.
static_assert(SOAP_OK == 0);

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
