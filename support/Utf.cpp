// SPDX-License-Identifier: GPL-3.0-or-later
#include "Utf.h"

#include <climits>

namespace kovra {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Collects output within a fixed capacity; a capacity of 0 only counts.
// Counting is 64-bit so a huge input cannot wrap the int result.
template <typename Unit>
class Sink {
public:
    Sink(Unit* out, int capacity) : m_out(out), m_capacity(capacity) {}

    void Put(Unit u) {
        if (m_capacity > 0 && m_count < m_capacity) m_out[m_count] = u;
        ++m_count;
    }
    // The int result, or 0 when it is too large or did not fit.
    int Result() const {
        if (m_count > INT_MAX) return 0;
        if (m_capacity > 0 && m_count > m_capacity) return 0;
        return static_cast<int>(m_count);
    }

private:
    Unit* m_out;
    std::int64_t m_capacity;
    std::int64_t m_count = 0;
};

void PutUtf8(Sink<char>& sink, char32_t cp) {
    if (cp < 0x80) {
        sink.Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        sink.Put(static_cast<char>(0xC0 | (cp >> 6)));
        sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        sink.Put(static_cast<char>(0xE0 | (cp >> 12)));
        sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        sink.Put(static_cast<char>(0xF0 | (cp >> 18)));
        sink.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void PutUtf16(Sink<char16_t>& sink, char32_t cp) {
    if (cp < 0x10000) {
        sink.Put(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        sink.Put(static_cast<char16_t>(0xD800 | (cp >> 10)));
        sink.Put(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
    }
}

// Decodes one UTF-8 sequence at in[i], following the Unicode practice of
// replacing each maximal subpart of an ill-formed sequence with one U+FFFD.
// Returns the code point and advances i by at least one byte.
char32_t DecodeUtf8(const unsigned char* in, std::int64_t n, std::int64_t& i, bool& invalid) {
    const unsigned char lead = in[i++];
    if (lead < 0x80) return lead;

    int more = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // no overlong forms
        if (lead == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        invalid = true;
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= n || in[i] < lo || in[i] > hi) {
            invalid = true;  // the bytes taken so far are one maximal subpart
            return kReplacement;
        }
        cp = (cp << 6) | (in[i++] & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

}  // namespace

int Utf16ToUtf8(const char16_t* wide, std::int64_t n, char* out, int capacity, bool strict) {
    Sink<char> sink(out, capacity);
    for (std::int64_t i = 0; i < n; ++i) {
        char32_t u = wide[i];
        if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(wide[i + 1])) {
            u = 0x10000 + ((u - 0xD800) << 10) + (wide[++i] - 0xDC00);
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            if (strict) return 0;
            u = kReplacement;
        }
        PutUtf8(sink, u);
    }
    return sink.Result();
}

int Utf8ToUtf16(const char* mb, std::int64_t n, char16_t* out, int capacity, bool strict) {
    const auto* in = reinterpret_cast<const unsigned char*>(mb);
    Sink<char16_t> sink(out, capacity);
    for (std::int64_t i = 0; i < n;) {
        bool invalid = false;
        const char32_t cp = DecodeUtf8(in, n, i, invalid);
        if (invalid && strict) return 0;
        PutUtf16(sink, cp);
    }
    return sink.Result();
}

}  // namespace kovra
