#include "Lookup.h"

#include <string>
#include <utility>

#include "Checksum.h"
#include "Encoding.h"
#include "infoSoapProxy.h"

namespace kovra {

namespace {

std::u16string Cut(std::u16string_view text, std::size_t units) {
    return std::u16string(text.substr(0, units));
}

std::string Describe(infoSoapProxy& proxy, int error) {
    if (error == SOAP_EOM && !proxy.soap) return "out of memory";
    std::string reason;
    if (const char* fault = proxy.soap_fault_string(); fault && *fault) reason = fault;
    if (const char* detail = proxy.soap_fault_detail(); detail && *detail) {
        if (!reason.empty()) reason += ": ";
        reason += detail;
    }
    if (reason.empty()) reason = "error " + std::to_string(error);
    return reason;
}

}  // namespace

_ns1__Query LookupRequest::toQuery() {
    _ns1__Query query;
    query.str = &identifier;
    query.key = &key;
    query.ver = &version;
    query.t = checksum;
    query.soap = nullptr;
    return query;
}

LookupRequest MakeLookupRequest(std::u16string_view identifier, std::u16string_view key) {
    // Once per process, before any worker could read the table.
    static const bool tableReady = [] {
        if (CrcTable[1] == 0) BuildCrcTable();
        return true;
    }();
    (void)tableReady;
    LookupRequest request;
    request.key = ToUtf8(Cut(key, kMaxKeyUnits));
    request.identifier = ToUtf8(Cut(identifier, kMaxIdentifierUnits));
    request.checksum = static_cast<int>(QueryChecksum(request.identifier));
    return request;
}

LookupOutcome RunLookup(LookupRequest request) { return RunLookup(std::move(request), nullptr); }

LookupOutcome RunLookup(LookupRequest request, std::shared_ptr<CallAbort> abort) {
    LookupOutcome outcome;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    if (abort) proxy.set_abort(std::move(abort));
    _ns1__Query query = request.toQuery();
    _ns1__QueryResponse response;
    response.QueryResult = nullptr;
    response.soap = nullptr;
    outcome.error = proxy.soap ? proxy.Query(nullptr, nullptr, &query, &response) : SOAP_EOM;
    if (outcome.ok()) {
        if (response.QueryResult) {
            outcome.hasResult = true;
            outcome.answer = *response.QueryResult;
        }
    } else {
        outcome.reason = Describe(proxy, outcome.error);
    }
    if (proxy.soap) proxy.destroy();
    return outcome;
}

}  // namespace kovra
