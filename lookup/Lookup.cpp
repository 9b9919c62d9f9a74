// SPDX-License-Identifier: GPL-3.0-or-later
#include "Lookup.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "Checksum.h"
#include "Encoding.h"
#include "ServiceEndpoint.h"
#include "TlsFailure.h"
#include "infoSoapProxy.h"

namespace kovra {

namespace {

// 0: the proxy's own bound.
std::atomic<long long> g_testTimeoutMicroseconds{0};

std::string Join(const char* a, const char* b) {
    std::string text = a && *a ? a : "";
    if (b && *b) {
        if (!text.empty()) text += ": ";
        text += b;
    }
    return text;
}

// A bound in the runtime's convention (positive seconds, negative
// microseconds) as "30 s" or "0.4 s".
std::string Seconds(int bound) {
    if (bound >= 0) return std::to_string(bound) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", -bound / 1e6);
    return text;
}

// What an error status's body says, for a person: a SOAP fault's reason,
// an HTML page's title, or short plain text; at most one line of about 200
// characters, never markup. Empty when the body says nothing readable.
std::string ReadableBody(std::string_view body) {
    constexpr std::size_t kMaxChars = 200;
    // The text of the first element whose local name is one of names.
    auto elementText = [&](std::initializer_list<std::string_view> names) -> std::string_view {
        for (std::size_t at = 0; (at = body.find('<', at)) != std::string_view::npos; ++at) {
            std::size_t nameEnd = body.find_first_of(" \t\r\n/>", at + 1);
            if (nameEnd == std::string_view::npos) break;
            std::string_view name = body.substr(at + 1, nameEnd - at - 1);
            if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
                name.remove_prefix(colon + 1);
            if (std::find(names.begin(), names.end(), name) == names.end()) continue;
            const std::size_t open = body.find('>', nameEnd);
            if (open == std::string_view::npos || body[open - 1] == '/') continue;
            const std::size_t close = body.find('<', open + 1);
            if (close == std::string_view::npos) break;
            return body.substr(open + 1, close - open - 1);
        }
        return {};
    };
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    std::string_view said = body.substr(first);
    if (said[0] == '<') {
        // SOAP 1.2's Reason/Text, SOAP 1.1's faultstring, HTML's title.
        said = elementText({"Text", "faultstring", "title"});
    } else if (said.find('<') != std::string_view::npos) {
        said = said.substr(0, said.find('<'));
    }
    // One line: runs of white space (line breaks too) become one blank; the
    // five entities XML predefines are read.
    std::string text;
    bool blank = false;
    for (std::size_t i = 0; i < said.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(said[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !text.empty();
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;
        if (blank) text += ' ';
        blank = false;
        if (c == '&') {
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool read = false;
            for (const auto& [entity, character] : kEntities) {
                if (said.substr(i).starts_with(entity)) {
                    text += character;
                    i += entity.size() - 1;
                    read = true;
                    break;
                }
            }
            if (read) continue;
        }
        text += static_cast<char>(c);
    }
    if (text.size() > kMaxChars) {
        // Cut at a character's start, not inside a UTF-8 sequence.
        std::size_t cut = kMaxChars;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "...";
    }
    return text;
}

// The failure in words for a person at a terminal: what kind of failure it
// is first (unreachable, time-out, certificate, HTTP status, SOAP fault),
// then the runtime's own texts.
std::string Describe(infoSoapProxy& proxy, int error) {
    if (!proxy.soap) return "out of memory";
    // The connection failures leave no fault record; the runtime makes one
    // from the error code.
    if (!proxy.soap_fault_string()) soap_set_fault(proxy.soap);
    const char* text = proxy.soap_fault_string();
    const char* detail = proxy.soap_fault_detail();
    // One line: OpenSSL's texts come with line breaks of their own.
    std::string runtime = Join(text, detail);
    for (std::size_t at = 0; (at = runtime.find_first_of("\r\n", at)) != std::string::npos;)
        runtime.replace(at, runtime.find_first_not_of("\r\n", at) - at, "; ");
    if (runtime.ends_with("; ")) runtime.resize(runtime.size() - 2);
    const bool tlsStage = detail && std::strstr(detail, "SSL") != nullptr;
    // Past the HTTP head the runtime reports an answer cut by the proxy's
    // bounds as its HTTP status; the proxy knows better. A status other
    // than 200 still says more than the length of its body.
    const bool errorStatus = error >= 100 && error < 600 && error != 200;
    if (error != SOAP_TCP_ERROR && error != SOAP_SSL_ERROR) {
        switch (proxy.call_cut()) {
            case CallCut::Time:
                return "time-out: no complete answer within " +
                       Seconds(proxy.soap->transfer_timeout);
            case CallCut::AnswerSize:
                if (!errorStatus)
                    return "the answer is larger than " + std::to_string(kMaxAnswerBytes / 1024) +
                           " KiB";
                break;
            case CallCut::AnswerLength:
                if (!errorStatus) return "the answer's Content-Length is not a length";
                break;
            case CallCut::NulCharacter:
                return "the answer holds a NUL character, which XML does not allow";
            case CallCut::None:
                break;
        }
    }
    // https:// to a plain HTTP service: its answer to the handshake is no TLS.
    if ((error == SOAP_SSL_ERROR || (error == SOAP_TCP_ERROR && tlsStage)) &&
        PeerSpeaksNoTls(runtime))
        return "the server does not speak TLS (a plain HTTP service?): try http:// instead of "
               "https:// (" +
               runtime + ")";
    switch (error) {
        case SOAP_TCP_ERROR:
            if (tlsStage) return "TLS handshake failed or timed out (" + runtime + ")";
            if (text && std::strcmp(text, "Timeout") == 0)
                return "time-out: no connection within " + std::to_string(kConnectTimeoutSeconds) +
                       " s (" + runtime + ")";
            return "service unreachable (" + runtime + ")";
        case SOAP_SSL_ERROR:
            return "certificate or TLS problem (" + runtime + ")";
        case SOAP_EOF:
            return "the connection ended before the answer was complete (" + runtime + ")";
        case SOAP_CLI_FAULT:
        case SOAP_SVR_FAULT:
        case SOAP_MUSTUNDERSTAND:
        case SOAP_VERSIONMISMATCH:
        case SOAP_FAULT:
            return "SOAP fault: " + runtime;
        case SOAP_LENGTH:
            return "the answer is larger than " + std::to_string(kMaxAnswerBytes / 1024) + " KiB";
        default:
            break;
    }
    if (error == 200) return "the answer holds no SOAP response (HTTP status 200)";
    if (error >= 100 && error < 600) {
        // The runtime's record is "HTTP Error" with the whole body: the body
        // is read for what a person can use, and the markup left out.
        const std::string said = ReadableBody(detail ? detail : "");
        return "HTTP status " + std::to_string(error) + (said.empty() ? "" : " (" + said + ")");
    }
    return "unreadable answer (error " + std::to_string(error) +
           (runtime.empty() ? "" : ": " + runtime) + ")";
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

LookupOutcome RunLookup(LookupRequest request) { return RunLookup(std::move(request), nullptr); }

LookupOutcome RunLookup(LookupRequest request, std::shared_ptr<CallAbort> abort) {
    LookupOutcome outcome;
    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    if (abort) proxy.set_abort(std::move(abort));
    if (const long long bound = g_testTimeoutMicroseconds.load(); bound > 0 && proxy.soap)
        proxy.soap->transfer_timeout = -static_cast<int>(bound);  // the runtime's microseconds
    _ns1__Query query = request.toQuery();
    _ns1__QueryResponse response;
    response.QueryResult = nullptr;
    response.soap = nullptr;
    const std::string endpoint =
        request.endpoint.empty() ? std::string() : normalizedServiceEndpoint(request.endpoint);
    outcome.error = proxy.soap ? proxy.Query(endpoint.empty() ? nullptr : endpoint.c_str(), nullptr,
                                             &query, &response)
                               : SOAP_EOM;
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

void setLookupTimeoutForTesting(std::chrono::milliseconds bound) {
    g_testTimeoutMicroseconds.store(std::chrono::microseconds(bound).count());
}

}  // namespace kovra
