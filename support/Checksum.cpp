// SPDX-License-Identifier: GPL-3.0-or-later
#include "Checksum.h"

#include <mutex>

std::uint32_t CrcTable[256];

namespace {

std::once_flag g_tableBuilt;

void FillCrcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        CrcTable[i] = c;
    }
}

}  // namespace

void BuildCrcTable() { std::call_once(g_tableBuilt, FillCrcTable); }

std::uint32_t QueryChecksum(const std::string& bytes) {
    // A caller need not have built the table; workers may race to do it.
    BuildCrcTable();
    std::uint32_t c = 0;
    for (const char ch : bytes) {
        // Index by the byte's unsigned value: bytes 0x80..0xFF must not go negative.
        const auto byte = static_cast<unsigned char>(ch);
        c = (c << 8) ^ CrcTable[((c >> 24) ^ byte) & 0xFF];
    }
    return c;
}
