// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's code-page calls where the system has none (Linux): UTF-8
// only, through the program's one converter (support's Utf.h).
#include "CodePage.h"

#include <cstdint>

#include "Utf.h"

namespace {

// Length of the input in units: explicit, or up to and including the
// terminator for -1. Negative for an invalid length.
template <typename Unit>
std::int64_t InputLength(const Unit* in, int len) {
    if (len >= 0) return len;
    if (len != -1) return -1;
    std::int64_t n = 0;
    while (in[n] != 0) ++n;
    return n + 1;
}

}  // namespace

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLen, LPSTR out,
                        int outSize, LPCSTR defaultChar, LPBOOL usedDefault) {
    if (codePage != CP_UTF8 || (flags & ~WC_ERR_INVALID_CHARS) != 0) return 0;
    if (defaultChar != nullptr || usedDefault != nullptr) return 0;
    if (wide == nullptr || wideLen == 0 || outSize < 0 || (outSize > 0 && out == nullptr)) {
        return 0;
    }
    const std::int64_t n = InputLength(wide, wideLen);
    if (n <= 0) return 0;
    return kovra::Utf16ToUtf8(wide, n, out, outSize, (flags & WC_ERR_INVALID_CHARS) != 0);
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, int mbLen, LPWSTR out, int outSize) {
    if (codePage != CP_UTF8 || (flags & ~MB_ERR_INVALID_CHARS) != 0) return 0;
    if (mb == nullptr || mbLen == 0 || outSize < 0 || (outSize > 0 && out == nullptr)) return 0;
    const std::int64_t n = InputLength(mb, mbLen);
    if (n <= 0) return 0;
    return kovra::Utf8ToUtf16(mb, n, out, outSize, (flags & MB_ERR_INVALID_CHARS) != 0);
}
