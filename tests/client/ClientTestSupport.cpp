// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra::test {
namespace {

std::uint16_t g_redirectPort = 0;
ConnectTarget* g_asked = nullptr;

// Stands in for the runtime's connect hook: whatever host and port the endpoint names, it connects
// to loopback on g_redirectPort, and on failure it closes the socket, sets SOAP_TCP_ERROR and
// returns SOAP_INVALID_SOCKET.
SOAP_SOCKET connectToFixture(struct soap* soap, const char*, const char* host, int port) {
    if (g_asked) *g_asked = ConnectTarget{host, port};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(g_redirectPort);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    return fd;
}

}  // namespace

void redirectConnections(infoSoapProxy& proxy, const LoopbackHttpServer& server,
                         ConnectTarget* asked) {
    // These globals are shared by every proxy, so only one proxy can be redirected at a time.
    g_redirectPort = server.port();
    g_asked = asked;
    proxy.soap->fopen = connectToFixture;
}

_ns1__Query* TestRequest::get() {
    // get() must run after the optionals are set, because only here does a nullopt member become a
    // null pointer.
    query.str = str ? &*str : nullptr;
    query.key = key ? &*key : nullptr;
    query.ver = ver ? &*ver : nullptr;
    query.t = t;
    return &query;
}

Outcome lookup(Script script, const Inspect& inspect, const Prepare& prepare) {
    LoopbackHttpServer server(std::move(script));
    const std::string endpoint = server.url();
    Outcome out;
    TestRequest request;
    _ns1__QueryResponse response;
    {
        infoSoapProxy proxy(SOAP_C_UTFSTRING);
        if (prepare) prepare(proxy);
        out.result = proxy.Query(endpoint.c_str(), nullptr, request.get(), &response);
        out.version = proxy.soap->version;
        // The reply text is copied here because destroy() frees the response's data.
        if (out.result == SOAP_OK && response.QueryResult) {
            out.hasResult = true;
            out.text = *response.QueryResult;
        }
        if (inspect) inspect(proxy, response);
        proxy.destroy();
    }
    out.request = server.request();
    return out;
}

Outcome lookupAnswer(std::string answer, const Inspect& inspect, const Prepare& prepare) {
    return lookup(answerWith(std::move(answer)), inspect, prepare);
}

std::pair<std::string, std::string> splitRequest(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    if (end == std::string::npos) return {request, {}};
    // For "H: v\r\n\r\nb", end is 4, so the header is "H: v\r\n", keeping the last line's CRLF,
    // and the body is "b".
    return {request.substr(0, end + 2), request.substr(end + 4)};
}

}  // namespace kovra::test
