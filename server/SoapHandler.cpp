// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoapHandler.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DeviceStore.h"
#include "LookupService.h"
#include "soapinfoSoapService.h"

namespace kovra::server {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

// A gSOAP service context whose input, output and socket calls are hooked:
// it reads the request from a buffer and writes the answer into another.
class SoapRuntime {
public:
    SoapRuntime(DeviceStore& store, const ServerOptions& options, int placeholder)
        : m_lookup(store),
          m_maxRequestBytes(options.maxRequestBytes),
          m_service(SOAP_C_UTFSTRING),
          m_placeholder(placeholder) {
        struct soap* soap = m_service.soap;
        soap->user = this;
        // No socket operation goes through the runtime, but it reads these:
        // with none set it would answer a request cut off by the client's
        // end of input with a fault, where it stays silent now.
        soap->recv_timeout = std::max(1, options.requestTimeoutMillis / 1000);
        soap->send_timeout = options.sendTimeoutSeconds;
        soap->recv_maxlength = options.maxRequestBytes + kHeadAllowance;
        soap->socket_flags = MSG_NOSIGNAL;
        soap->maxlevel = 16;  // our messages nest four deep
        soap->maxoccurs = 16;
        soap->maxlength = static_cast<long>(options.maxRequestBytes);
        soap->lang = "zh-CN";  // the fault reasons are Chinese
        m_defaultParse = soap->fparse;
        soap->fparse = ParseHttp;
        // Only POST is served. Without these hooks the runtime answers HEAD and
        // OPTIONS with an empty 200.
        soap->fget = soap->fput = soap->fpatch = soap->fdel = soap->fopt = soap->fhead =
            RefuseMethod;
        soap->frecv = Receive;
        soap->fsend = Send;
        // The runtime polls the peer before it sends a fault and skips the
        // fault when the peer has half-closed; such a client still reads.
        soap->fpoll = [](struct soap*) { return SOAP_OK; };
        soap->fshutdownsocket = KeepSocket;
        soap->fclosesocket = KeepSocketOpen;
    }

    ~SoapRuntime() { ::close(m_placeholder); }
    SoapRuntime(const SoapRuntime&) = delete;
    SoapRuntime& operator=(const SoapRuntime&) = delete;

    SoapResult Handle(std::string_view request, const RequestHead& head) {
        if (head.refusal != 0) {
            SoapResult refused;
            refused.answer = HttpError(head.refusal);
            refused.linger = true;
            refused.outcome = "http-" + std::to_string(head.refusal);
            return refused;
        }
        struct soap* soap = m_service.soap;
        Begin(request);
        if (head.headLength > 0 && head.headLength <= request.size()) {
            const std::string_view body = request.substr(head.headLength, head.bodyLength);
            m_markupTooRich = !WithinMarkupBounds(CountMarkup(body));
        }

        if (soap_begin_serve(soap) == SOAP_OK) {
            // dispatch() reads the body and writes the answer or the fault.
            if (m_service.dispatch() != SOAP_OK && soap->error < SOAP_STOP) {
                m_result.linger = m_outcome == nullptr;  // not read to its end
                soap_send_fault(soap);
            }
        } else if (soap->error == SOAP_POST || soap->error == SOAP_POST_FILE) {
            // A body that is not a SOAP envelope: the runtime leaves such a
            // request to a form handler and answers nothing. It has let go of
            // the socket already (our close hook kept it open), so hand it back.
            m_result.linger = true;
            soap->socket = m_placeholder;
            soap->version = 2;
            soap_sender_fault(soap, "请求不是 SOAP 消息", nullptr);
            soap_send_fault(soap);
            m_outcome = "malformed";
        }
        const int error = soap->error;
        End();
        // The runtime answers "Expect: 100-continue" itself, also before it
        // refuses the body; the connection has sent one already if one was due.
        if (m_result.answer.starts_with(kContinue)) m_result.answer.erase(0, kContinue.size());

        if (m_outcome) {
            m_result.outcome = m_outcome;
        } else if (error == SOAP_EOF && m_received == 0) {
            // A connection that asked nothing: no outcome, no log line.
        } else if (error >= 400 && error < 600) {
            m_result.outcome = "http-" + std::to_string(error);
        } else if (error == SOAP_EOF) {
            m_result.outcome = "incomplete";
        } else if (error == SOAP_NO_METHOD) {
            m_result.outcome = "unknown-operation";
        } else {
            m_result.outcome = "malformed-" + std::to_string(error);
        }
        return std::move(m_result);
    }

    std::string HttpError(int status) {
        struct soap* soap = m_service.soap;
        soap_begin(soap);
        Begin({});
        soap->error = status;
        soap_send_fault(soap);
        End();
        return std::move(m_result.answer);
    }

    // The operation itself, reached through infoSoapService::Query.
    int Answer(_ns1__Query* request, _ns1__QueryResponse* response) {
        struct soap* soap = m_service.soap;
        if (!request) return soap_sender_fault(soap, "请求中没有 Query 元素", nullptr);
        QueryRequest query;
        query.str = request->str;
        query.key = request->key;
        query.ver = request->ver;
        query.t = request->t;
        const LookupReply reply = m_lookup.Answer(query);
        m_result.kind = reply.identifierKind;
        m_result.databaseFailed = reply.databaseFailed;
        m_outcome = reply.outcome;
        m_text = reply.text;  // lives until the answer has been written
        switch (reply.type) {
            case LookupReply::Type::SenderFault:
                return soap_sender_fault(soap, m_text.c_str(), nullptr);
            case LookupReply::Type::ReceiverFault:
                return soap_receiver_fault(soap, m_text.c_str(), nullptr);
            case LookupReply::Type::Answer:
                break;
        }
        if (response) response->QueryResult = &m_text;
        return SOAP_OK;
    }

private:
    static SoapRuntime& Self(struct soap* soap) { return *static_cast<SoapRuntime*>(soap->user); }

    // The runtime writes an HTTP status line only to a socket (to none, a CGI
    // "Status:" line), and before a fault it checks that the socket can be
    // written: it is given a descriptor of its own that always can. Nothing
    // is ever sent through it, since the send hook takes everything.
    void Begin(std::string_view request) {
        struct soap* soap = m_service.soap;
        m_request = request;
        m_received = 0;
        m_result = SoapResult();
        m_outcome = nullptr;
        m_markupTooRich = false;
        soap->socket = m_placeholder;
        soap->keep_alive = 0;
    }

    void End() {
        m_service.destroy();
        m_service.soap->socket = SOAP_INVALID_SOCKET;
        m_request = {};
    }

    // After the runtime has read the request line and headers.
    static int ParseHttp(struct soap* soap) {
        SoapRuntime& self = Self(soap);
        if (const int error = self.m_defaultParse(soap)) return error;
        std::string_view path(soap->path);
        path = path.substr(0, path.find('?'));
        if (path != kServicePath) {
            self.m_result.linger = true;
            return 404;
        }
#ifdef WITH_ZLIB
        // The runtime (built with zlib for TLS) would inflate a compressed
        // request past the size checks below; requests are never compressed.
        if (soap->zlib_in != SOAP_ZLIB_NONE) {
            self.m_result.linger = true;
            return 415;
        }
#endif
        if (soap->status == SOAP_POST) {
            // Requests must say their size, so that one that is too large
            // gets a 413 before its body is read.
            if ((soap->imode & SOAP_IO) == SOAP_IO_CHUNK || soap->length == 0) {
                self.m_result.linger = true;
                return 411;
            }
            if (soap->length > self.m_maxRequestBytes) {
                self.m_result.linger = true;
                return 413;
            }
            // Far more elements or attributes than any request of ours has:
            // the parser's cost grows faster than the body, so it is not
            // given such a body at all.
            if (self.m_markupTooRich) {
                self.m_result.linger = true;
                return 400;
            }
        }
        return SOAP_OK;
    }

    static int RefuseMethod(struct soap* soap) {
        Self(soap).m_result.linger = true;
        return 405;
    }

    // The request's bytes, then the end of input.
    static size_t Receive(struct soap* soap, char* buffer, size_t length) {
        SoapRuntime& self = Self(soap);
        const size_t n = std::min(length, self.m_request.size() - self.m_received);
        std::memcpy(buffer, self.m_request.data() + self.m_received, n);
        self.m_received += n;
        return n;
    }

    static int Send(struct soap* soap, const char* data, size_t length) {
        Self(soap).m_result.answer.append(data, length);
        return SOAP_OK;
    }

    // The runtime shuts and closes its socket when it is done with a request;
    // the placeholder stays open for the next one.
    static int KeepSocket(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }
    static int KeepSocketOpen(struct soap*, SOAP_SOCKET) { return SOAP_OK; }

    LookupService m_lookup;
    std::size_t m_maxRequestBytes;
    infoSoapService m_service;
    int m_placeholder;
    int (*m_defaultParse)(struct soap*) = nullptr;

    // State of the request being handled.
    std::string_view m_request;
    std::size_t m_received = 0;
    SoapResult m_result;
    const char* m_outcome = nullptr;  // once the request has been judged
    std::string m_text;
    bool m_markupTooRich = false;
};

std::unique_ptr<SoapHandler> SoapHandler::Create(DeviceStore& store, const ServerOptions& options,
                                                 std::string* error) {
    // An eventfd nobody writes: writable, never readable.
    const int placeholder = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (placeholder < 0) {
        if (error) *error = std::string("request handler: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<SoapHandler>(
        new SoapHandler(std::make_unique<SoapRuntime>(store, options, placeholder)));
}

SoapHandler::SoapHandler(std::unique_ptr<SoapRuntime> runtime) : m_runtime(std::move(runtime)) {}

SoapHandler::~SoapHandler() = default;

SoapResult SoapHandler::Handle(std::string_view request, const RequestHead& head) {
    return m_runtime->Handle(request, head);
}

std::string SoapHandler::HttpError(int status) { return m_runtime->HttpError(status); }

}  // namespace kovra::server

// The generated skeleton declares the operation; each context's user pointer
// leads to the runtime that owns it.
int infoSoapService::Query(_ns1__Query* request, _ns1__QueryResponse* response) {
    return static_cast<kovra::server::SoapRuntime*>(soap->user)->Answer(request, response);
}
