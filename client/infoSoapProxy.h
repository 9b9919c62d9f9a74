// SPDX-License-Identifier: GPL-3.0-or-later
// Client of the query web service: one Query posts one SOAP 1.2 request over
// a new HTTP/1.1 connection and reads the QueryResponse or the fault.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>

#include "CallAbort.h"
#include "soapH.h"

// Request wrapper records: which operation sends the request. Both write the
// same bytes (the request as "ns1:Query", nothing of their own).
struct QueryCall {
    _ns1__Query* ns1__Query;
};
struct QueryDevCall {
    _ns1__Query* ns1__Query;
};
// Write the wrapped request; a null request writes nothing.
int soap_put_QueryCall(struct soap* soap, const QueryCall* call);
int soap_put_QueryDevCall(struct soap* soap, const QueryDevCall* call);

// Bounds that the proxy puts on every lookup and answer.
namespace kovra {
inline constexpr int kConnectTimeoutSeconds = 10;           // connect_timeout
inline constexpr int kLookupTimeoutSeconds = 30;            // transfer_timeout: the whole call
inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;  // recv_maxlength
inline constexpr unsigned kMaxAnswerDepth = 32;             // maxlevel
inline constexpr long kMaxAnswerString = 64 * 1024;         // maxlength
inline constexpr std::size_t kMaxAnswerOccurs = 16;         // maxoccurs

// Why the proxy itself cut a call short. The runtime's error code does not
// always tell: past the HTTP head it reports a cut answer as the answer's
// HTTP status.
enum class CallCut {
    None,
    Time,          // transfer_timeout passed (an abort does not count)
    AnswerSize,    // the answer, or the Content-Length it announced, is beyond recv_maxlength
    AnswerLength,  // its Content-Length is not a decimal count
    NulCharacter,  // the answer holds a NUL, raw or as a character reference
};
}  // namespace kovra

class infoSoapProxy {
public:
    // The context that every operation works on (null only when it could
    // not be allocated: every Query then fails with SOAP_EOM).
    struct soap* soap;
    // True when the proxy made the context and must end and free it.
    bool soap_own;
    // Endpoint of the next call; not owned. Null until a call sets it.
    const char* soap_endpoint;

    // A new context whose input and output modes are both iomode; the
    // program passes SOAP_C_UTFSTRING.
    explicit infoSoapProxy(soap_mode iomode);
    infoSoapProxy(const infoSoapProxy&) = delete;
    infoSoapProxy& operator=(const infoSoapProxy&) = delete;
    virtual ~infoSoapProxy();

    // Sets both modes, forgets the endpoint, installs the namespace table
    // and the proxy's bounds (time-outs, answer cap, parse limits,
    // MSG_NOSIGNAL, the system's socket buffers). The context's user pointer
    // then belongs to the proxy, and its connect, send, receive and header
    // callbacks wrap the ones it had (the connect one makes plain
    // connections itself and, for https://, hands the check of the server's
    // name to OpenSSL and offers the session kept for the host and port).
    virtual void infoSoapProxy_init(soap_mode imode, soap_mode omode);
    // Frees everything that the last answer left in the context.
    virtual void destroy();
    // destroy, then a fresh context with both modes 0 (no SOAP_C_UTFSTRING).
    virtual void reset();
    virtual void soap_noheader();
    virtual ::SOAP_ENV__Header* soap_header();
    virtual ::SOAP_ENV__Fault* soap_fault();
    virtual const char* soap_fault_string();
    virtual const char* soap_fault_detail();
    virtual int soap_close_socket();
    // Closes the socket even when kept alive, and forgets its handle, so that
    // no later close hits the number again (the system may have reused it).
    virtual int soap_force_close_socket();
    virtual void soap_print_fault(FILE* fd);
    virtual void soap_stream_fault(std::ostream& os);
    virtual char* soap_sprint_fault(char* buf, std::size_t len);

    // Posts request and reads the answer into response (null: send only).
    // A null endpoint keeps the current one, else the default
    // kovra::serviceEndpoint(); a given endpoint is kept (the pointer) for
    // later calls. A null soapAction means kovra::kQueryAction.
    // Returns SOAP_OK or the gSOAP error code, also left in soap->error.
    virtual int Query(const char* endpoint, const char* soapAction, _ns1__Query* request,
                      _ns1__QueryResponse* response);
    virtual int Query(_ns1__Query* request, _ns1__QueryResponse* response);
    // Query with the development endpoint kovra::kDevelopmentEndpoint as the default.
    virtual int QueryDev(const char* endpoint, const char* soapAction, _ns1__Query* request,
                         _ns1__QueryResponse* response);
    virtual int QueryDev(_ns1__Query* request, _ns1__QueryResponse* response);

    // Why the proxy cut the last call short, if it did.
    kovra::CallCut call_cut() const { return m_cut; }

    // Lets another thread end the calls of this proxy (see CallAbort); an
    // aborted call fails with SOAP_EOF or the error the cut socket gave.
    void set_abort(std::shared_ptr<kovra::CallAbort> abort) { m_abort = std::move(abort); }

private:
    template <class Call>
    int call(const char* endpoint, const char* defaultEndpoint, const char* soapAction,
             const Call& call, _ns1__QueryResponse* response);
    template <class Call>
    int exchange(const char* soapAction, const Call& call, _ns1__QueryResponse* response);

    static int sendBounded(struct soap* soap, const char* s, std::size_t n);
    static std::size_t recvBounded(struct soap* soap, char* s, std::size_t n);
    static int parseHeaderBounded(struct soap* soap, const char* key, const char* value);
    static int closeSocketAbortable(struct soap* soap, SOAP_SOCKET socket);
    static int shutdownShared(struct soap* soap, SOAP_SOCKET socket, int how);
    // connectPlain, noting the socket as this process's alone when no fork
    // could have copied it.
    SOAP_SOCKET connectPlainAlone(struct soap* soap, const char* endpoint, const char* host,
                                  int port);
    static int closeTls(struct soap* soap);
    static int scanReceived(struct soap* soap, const char* bytes, std::size_t n);
    static SOAP_SOCKET openChecked(struct soap* soap, const char* endpoint, const char* host,
                                   int port);
    // Whether the call's deadline has passed, or the call was aborted.
    bool expired() const;
    // The runtime's wait for the next socket operation: the configured one
    // (positive seconds, negative microseconds, 0 none) cut to the time left
    // before the deadline, never 0 while there is a deadline.
    int boundedWait(int configured) const;

    using Clock = std::chrono::steady_clock;
    Clock::time_point m_deadline = Clock::time_point::max();
    kovra::CallCut m_cut = kovra::CallCut::None;
    bool m_receiving = false;  // the call has begun to read the answer
    bool m_used = false;       // a call has run on the context since it was set up
    // Looks for a NUL in the answer as it comes, from the end of its HTTP
    // head on: XML allows none, and the runtime would cut the text there
    // without a word.
    class NulFinder {
    public:
        void reset() { *this = NulFinder(); }
        // True once a NUL, raw or as a reference such as &#0; or &#x00;, came.
        bool feed(const char* bytes, std::size_t n);

    private:
        bool text(char c);
        enum class State {
            Head,
            BodyStart,
            BodySecond,
            Utf16,
            Text,
            Amp,
            Hash,
            Decimal,
            HexMark,
            Hex,
        };
        State m_state = State::Head;
        char m_first = 0;              // the body's first byte
        std::size_t m_lineLength = 0;  // in the head: bytes of the line so far
        bool m_nonZero = false;        // in a reference: a digit other than 0 came
    };
    NulFinder m_nul;
    int (*m_prepareRecv)(struct soap*, const char*, std::size_t) = nullptr;
    int (*m_send)(struct soap*, const char*, std::size_t) = nullptr;
    std::size_t (*m_recv)(struct soap*, char*, std::size_t) = nullptr;
    int (*m_parseHeader)(struct soap*, const char*, const char*) = nullptr;
    int (*m_closeSocket)(struct soap*, SOAP_SOCKET) = nullptr;
    SOAP_SOCKET (*m_open)(struct soap*, const char*, const char*, int) = nullptr;
    int (*m_shutdown)(struct soap*, SOAP_SOCKET, int) = nullptr;
    // The plain socket open now, when no fork was under way as it was
    // opened, and the forks begun by then.
    SOAP_SOCKET m_soleSocket = SOAP_INVALID_SOCKET;
    unsigned m_forksAtOpen = 0;
    std::shared_ptr<kovra::CallAbort> m_abort;
    // host:port of the TLS connection open now, once it has been checked:
    // its session is kept when it closes.
    std::string m_tlsPeer;
};
