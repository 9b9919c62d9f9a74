// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "Checksum.h"
#include "infoSoapProxy.h"

namespace kovra::test {

std::int32_t ChecksumOf(const std::string& bytes) {
    return static_cast<std::int32_t>(QueryChecksum(bytes));
}

CallResult CallService(const std::string& endpoint, const std::optional<std::string>& str,
                       const std::optional<std::string>& key, const std::optional<std::string>& ver,
                       std::optional<std::int32_t> t, int timeoutSeconds) {
    std::string strValue = str.value_or("");
    std::string keyValue = key.value_or("");
    std::string verValue = ver.value_or("");
    _ns1__Query request;
    request.str = str ? &strValue : nullptr;
    request.key = key ? &keyValue : nullptr;
    request.ver = ver ? &verValue : nullptr;
    request.t = t.value_or(ChecksumOf(strValue));
    _ns1__QueryResponse response;

    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    proxy.soap->imode = SOAP_C_UTFSTRING;
    proxy.soap->omode = SOAP_C_UTFSTRING;
    if (timeoutSeconds > 0) {
        proxy.soap->transfer_timeout = timeoutSeconds;
        proxy.soap->recv_timeout = timeoutSeconds;
    }
    CallResult out;
    out.rc = proxy.Query(endpoint.c_str(), nullptr, &request, &response);
    if (out.rc == SOAP_OK) {
        if (response.QueryResult) out.result = *response.QueryResult;
    } else if (const char* reason = proxy.soap_fault_string()) {
        out.fault = reason;
    }
    proxy.destroy();
    return out;
}

std::string RawExchange(int port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

int HttpStatus(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0) return 0;
    const auto blank = answer.find(' ');
    return blank == std::string::npos ? 0 : std::atoi(answer.c_str() + blank + 1);
}

std::string QueryEnvelope(const std::string& str, const std::string& ver, std::int32_t t) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:ns1=\"http://query.belmaro.example/\"><SOAP-ENV:Body><ns1:Query><ns1:str>" +
           str + "</ns1:str><ns1:ver>" + ver + "</ns1:ver><ns1:t>" + std::to_string(t) +
           "</ns1:t></ns1:Query></SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
}

std::string Post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           "Content-Type: application/soap+xml; charset=utf-8\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kovra::test
