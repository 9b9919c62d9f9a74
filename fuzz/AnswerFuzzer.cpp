// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the input is the whole HTTP answer to one Query. The
// proxy runs its normal call; only the transport is replaced (no socket:
// the request is discarded, the answer is read from the input).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "infoSoapProxy.h"

namespace {

// The answer still to be read; one input at a time.
const uint8_t* g_data = nullptr;
size_t g_left = 0;

// Should any runtime call still reach the "socket", it hits /dev/null.
int deadEnd() {
    static const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

// Whether the proxy opened the fake transport for this input. A proxy that
// goes around it (its own connection, a name lookup that fails) never reads
// the answer, and the fuzzer would only run the same few lines forever.
bool g_opened = false;

SOAP_SOCKET openFake(struct soap*, const char*, const char*, int) {
    g_opened = true;
    return deadEnd();
}
int sendFake(struct soap*, const char*, size_t) { return SOAP_OK; }
// Hands the answer out in pieces of varying size, as a socket would.
size_t recvFake(struct soap*, char* s, size_t n) {
    size_t piece = std::min(n, g_left);
    if (piece > 1 && g_left > 0) piece = std::min(piece, size_t{1} + g_data[0] % 64 * 97);
    std::memcpy(s, g_data, piece);
    g_data += piece;
    g_left -= piece;
    return piece;
}
int closeFake(struct soap*) { return SOAP_OK; }
int closeSocketFake(struct soap*, SOAP_SOCKET) { return SOAP_OK; }
int shutdownFake(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_data = data;
    g_left = size;
    g_opened = false;

    infoSoapProxy proxy(SOAP_C_UTFSTRING);
    struct soap* soap = proxy.soap;
    soap->fopen = openFake;
    soap->fclose = closeFake;
    soap->fclosesocket = closeSocketFake;
    soap->fshutdownsocket = shutdownFake;
    soap->fsend = sendFake;
    soap->frecv = recvFake;
    // Puts the proxy's bounded callbacks around the fake transport.
    proxy.infoSoapProxy_init(SOAP_C_UTFSTRING, SOAP_C_UTFSTRING);
    // The proxy makes a plain connection itself, name lookup and all,
    // without the runtime's open: the fake one opens instead.
    soap->fopen = openFake;

    std::string str = "356938035643809", key = "K3Y", ver = "1.0";
    _ns1__Query request;
    request.str = &str;
    request.key = &key;
    request.ver = &ver;
    request.t = -1283513290;
    _ns1__QueryResponse response;

    const int result = proxy.Query("http://fuzz.invalid/info.asmx", nullptr, &request, &response);
    // What a caller may do with the outcome: copy the answer, or describe
    // the failure.
    size_t sink = 0;
    if (result == SOAP_OK && response.QueryResult) sink += response.QueryResult->size();
    if (result != SOAP_OK) {
        char text[1024];
        proxy.soap_sprint_fault(text, sizeof text);
        sink += std::strlen(text);
        if (const char* s = proxy.soap_fault_string()) sink += std::strlen(s);
        if (const char* d = proxy.soap_fault_detail()) sink += std::strlen(d);
    }
    proxy.destroy();
    (void)sink;
    if (!g_opened) {
        std::fputs("the proxy did not open the fuzzer's transport: no answer was read\n", stderr);
        std::abort();
    }
    return 0;
}
