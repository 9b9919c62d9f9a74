// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureSignature.h"

#include <cstdint>

namespace kovra {

namespace {

std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// "BM" alone could start a line of text: the file header (14 bytes) must be
// followed by one of the DIB headers' sizes.
bool IsBmp(std::string_view bytes) {
    if (bytes.size() < 18 || !bytes.starts_with("BM")) return false;
    switch (LittleEndian32(bytes, 14)) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool HasPictureSignature(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes.starts_with("\x89PNG\r\n\x1a\n"sv) || bytes.starts_with("\xFF\xD8\xFF"sv) ||
           bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv) ||
           bytes.starts_with("II*\0"sv) || bytes.starts_with("MM\0*"sv) || IsBmp(bytes);
}

}  // namespace kovra
