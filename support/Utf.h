// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-16 <-> UTF-8, the one converter of the program's text, with no
// dependency: the encoding helpers and the Linux build's code-page calls
// both use it, so that the conversions are the same on every system.
//
// Malformed input is not an error unless strict: an unpaired surrogate
// becomes U+FFFD (3 bytes) and each maximal invalid byte run one U+FFFD,
// so the output never needs more than 3 bytes per UTF-16 unit or 1 unit
// per byte. A capacity of 0 only counts. The result is the number of units
// the whole output takes, or 0 when it is larger than INT_MAX, does not
// fit a non-zero capacity, or (strict) the input is malformed.
#pragma once

#include <cstdint>

namespace kovra {

int Utf16ToUtf8(const char16_t* in, std::int64_t n, char* out, int capacity, bool strict);
int Utf8ToUtf16(const char* in, std::int64_t n, char16_t* out, int capacity, bool strict);

}  // namespace kovra
