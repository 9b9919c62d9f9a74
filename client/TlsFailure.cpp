// SPDX-License-Identifier: GPL-3.0-or-later
#include "TlsFailure.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace kovra {

bool PeerSpeaksNoTls(std::string_view runtimeText) {
    // OpenSSL's reasons when a record header is not TLS's: a version that
    // no TLS has (the "TT" of "HTTP/"), or a length no record may have. Their
    // texts are taken from the library in use, whatever its wording.
    for (const int reason : {SSL_R_WRONG_VERSION_NUMBER, SSL_R_PACKET_LENGTH_TOO_LONG}) {
        const char* text = ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, reason));
        if (text && *text && runtimeText.find(text) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace kovra
