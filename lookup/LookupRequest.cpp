// SPDX-License-Identifier: GPL-3.0-or-later
#include "LookupRequest.h"

#include "Checksum.h"
#include "Encoding.h"

namespace kovra {

namespace {

// Keeps the first units UTF-16 units; a shorter text stays whole, since substr clamps the count.
std::u16string Cut(std::u16string_view text, std::size_t units) {
    return std::u16string(text.substr(0, units));
}

}  // namespace

LookupRequest MakeLookupRequest(std::u16string_view identifier, std::u16string_view key) {
    LookupRequest request;
    request.key = ToUtf8(Cut(key, kMaxKeyUnits));
    request.identifier = ToUtf8(Cut(identifier, kMaxIdentifierUnits));
    // Computed after the identifier is cut, so a 25-unit input is checked over the 19 units
    // actually sent.
    request.checksum = static_cast<int>(QueryChecksum(request.identifier));
    return request;
}

}  // namespace kovra
