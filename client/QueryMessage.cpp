// SPDX-License-Identifier: GPL-3.0-or-later
#include "QueryMessage.h"

#include <string>

#include "ServiceEndpoint.h"

namespace {

// A string member: no element when null; an empty string as a start tag
// directly followed by its end tag, the request's fixed form (the generated
// serializer would write the self-closing form).
int writeString(struct soap* soap, const char* tag, const std::string* s) {
    // A null member writes nothing, so the element is absent from the request rather than written
    // empty.
    if (!s) return SOAP_OK;
    // Each runtime call returns nonzero on failure, so the chain stops at the first failing step
    // and passes on the error the runtime recorded in soap->error.
    return soap_element_begin_out(soap, tag, 0, "") || soap_string_out(soap, s->c_str(), 0) ||
                   soap_element_end_out(soap, tag)
               ? soap->error
               : SOAP_OK;
}

// The request as "ns1:Query": str, key, ver when set, t always.
int writeRequest(struct soap* soap, const _ns1__Query* request) {
    // A null request still succeeds, and the Body is then left empty.
    if (!request) return SOAP_OK;
    // t is an int held by value, not a pointer, so it is written on every request even when all
    // three strings are absent.
    return soap_element_begin_out(soap, "ns1:Query", 0, "") ||
                   writeString(soap, "ns1:str", request->str) ||
                   writeString(soap, "ns1:key", request->key) ||
                   writeString(soap, "ns1:ver", request->ver) ||
                   soap_out_int(soap, "ns1:t", -1, &request->t, "") ||
                   soap_element_end_out(soap, "ns1:Query")
               ? soap->error
               : SOAP_OK;
}

}  // namespace

namespace kovra {

// The third column is the URI also accepted on input, so a SOAP 1.1 envelope or another schema
// year still parses; the all-null row ends the table.
const Namespace kProxyNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope",
     "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",
     "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", kovra::kServiceNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// exchange calls this twice, once while counting for Content-Length and once while sending, so
// both passes must produce the same bytes.
int WriteQueryMessage(struct soap* soap, const QueryCall& call) {
    return soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
                   soap_put_QueryCall(soap, &call) || soap_body_end_out(soap) ||
                   soap_envelope_end_out(soap)
               ? soap->error
               : SOAP_OK;
}

// The same message as for Query; only the call type differs, and the element written is the same.
int WriteQueryMessage(struct soap* soap, const QueryDevCall& call) {
    return soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
                   soap_put_QueryDevCall(soap, &call) || soap_body_end_out(soap) ||
                   soap_envelope_end_out(soap)
               ? soap->error
               : SOAP_OK;
}

}  // namespace kovra

// Both call types give their request to writeRequest, so the same ns1:Query element is written for
// either operation.
int soap_put_QueryCall(struct soap* soap, const QueryCall* call) {
    return writeRequest(soap, call->ns1__Query);
}

int soap_put_QueryDevCall(struct soap* soap, const QueryDevCall* call) {
    return writeRequest(soap, call->ns1__Query);
}
