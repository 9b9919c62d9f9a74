// SPDX-License-Identifier: GPL-3.0-or-later
// What the proxy checks in an answer as it comes: the Content-Length and
// Content-Encoding of its head, and a NUL anywhere in its body.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "infoSoapProxy.h"

int infoSoapProxy::parseHeaderBounded(struct soap* soap, const char* key, const char* value) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    // The runtime takes any Content-Length (a negative one wraps around) and
    // may allocate that much for the body of an error answer: only a decimal
    // count within the answer cap is let through.
    if (key && value && strcasecmp(key, "Content-Length") == 0) {
        const char* p = value;
        while (*p == ' ' || *p == '\t') ++p;
        self->m_cut = kovra::CallCut::AnswerLength;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return SOAP_LENGTH;
        char* end = nullptr;
        errno = 0;
        const unsigned long long length = std::strtoull(p, &end, 10);
        while (*end == ' ' || *end == '\t') ++end;
        if (*end != '\0') return SOAP_LENGTH;
        self->m_cut = kovra::CallCut::AnswerSize;
        if (errno == ERANGE) return SOAP_LENGTH;
        if (soap->recv_maxlength && length > soap->recv_maxlength) return SOAP_LENGTH;
        self->m_cut = kovra::CallCut::None;
    }
    // The runtime is built with zlib for its TLS variant, but answers are
    // never compressed: a compressed body is refused as by a runtime without
    // zlib, and nothing is inflated beyond the answer cap.
    if (key && value && strcasecmp(key, "Content-Encoding") == 0) {
        const char* p = value;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p && strncasecmp(p, "identity", 8) != 0) return SOAP_ZLIB_ERROR;
    }
    return self->m_parseHeader(soap, key, value);
}

int infoSoapProxy::scanReceived(struct soap* soap, const char* bytes, std::size_t n) {
    auto* self = static_cast<infoSoapProxy*>(soap->user);
    // The runtime hands over what it received (the head, then the body
    // unchunked), some bytes twice: a NUL found twice is still one.
    if (self->m_receiving && self->m_nul.feed(bytes, n)) {
        self->m_cut = kovra::CallCut::NulCharacter;
        return soap_set_receiver_error(soap,
                                       "the answer holds a NUL character, which XML does not allow",
                                       nullptr, SOAP_SYNTAX_ERROR);
    }
    return self->m_prepareRecv ? self->m_prepareRecv(soap, bytes, n) : SOAP_OK;
}

bool infoSoapProxy::NulFinder::feed(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        switch (m_state) {
            case State::Head:
                // The head ends with an empty line (CR LF, or LF alone).
                if (c == '\n') {
                    if (m_lineLength == 0) m_state = State::BodyStart;
                    m_lineLength = 0;
                } else if (c != '\r') {
                    ++m_lineLength;
                }
                break;
            case State::BodyStart:
                // A UTF-16 body (which the runtime refuses by itself) is
                // half NUL bytes: not looked into.
                m_first = c;
                if (c == '\xFF' || c == '\xFE')
                    m_state = State::BodySecond;
                else if (text(c))
                    return true;
                break;
            case State::BodySecond:
                if (c == (m_first == '\xFF' ? '\xFE' : '\xFF'))
                    m_state = State::Utf16;
                else if (text(c))
                    return true;
                break;
            case State::Utf16:
                return false;
            case State::Text: {
                // Up to the next '&', text is looked through for a NUL
                // alone, a run at a time rather than byte by byte.
                const char* from = bytes + i;
                const auto* amp = static_cast<const char*>(std::memchr(from, '&', n - i));
                const std::size_t run = amp ? static_cast<std::size_t>(amp - from) : n - i;
                if (std::memchr(from, '\0', run)) return true;
                if (!amp) return false;
                i += run;
                m_state = State::Amp;
                break;
            }
            case State::Amp:
                if (c == '#')
                    m_state = State::Hash;
                else if (text(c))
                    return true;
                break;
            case State::Hash:
                m_nonZero = false;
                if (c == 'x' || c == 'X') {
                    m_state = State::HexMark;
                } else if (c >= '0' && c <= '9') {
                    m_state = State::Decimal;
                    m_nonZero = c != '0';
                } else if (text(c)) {
                    return true;
                }
                break;
            case State::Decimal:
            case State::HexMark:
            case State::Hex: {
                const bool hex = m_state != State::Decimal;
                if ((c >= '0' && c <= '9') ||
                    (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))) {
                    if (m_state == State::HexMark) m_state = State::Hex;
                    m_nonZero = m_nonZero || c != '0';
                } else if (c == ';' && m_state != State::HexMark) {
                    if (!m_nonZero) return true;
                    m_state = State::Text;
                } else if (text(c)) {
                    return true;
                }
                break;
            }
        }
    }
    return false;
}

// A byte of text: a NUL is what is looked for, '&' may begin a reference.
bool infoSoapProxy::NulFinder::text(char c) {
    m_state = c == '&' ? State::Amp : State::Text;
    return c == '\0';
}
