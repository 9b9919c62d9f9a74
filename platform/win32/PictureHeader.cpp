// SPDX-License-Identifier: GPL-3.0-or-later
#include "PictureHeader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kovra::platform {

namespace {

using namespace std::string_view_literals;

std::uint32_t Byte(std::string_view bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}
std::uint32_t Big16(std::string_view b, std::size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
std::uint32_t Big32(std::string_view b, std::size_t at) { return Big16(b, at) << 16 | Big16(b, at + 2); }
std::uint32_t Little16(std::string_view b, std::size_t at) {
    return Byte(b, at) | Byte(b, at + 1) << 8;
}
std::uint32_t Little32(std::string_view b, std::size_t at) {
    return Little16(b, at) | Little16(b, at + 2) << 16;
}

// The signature, then the first chunk, which must be the header (IHDR).
std::optional<PictureSize> Png(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR"sv) return std::nullopt;
    return PictureSize{Big32(b, 16), Big32(b, 20)};
}

// The logical screen, which every frame is drawn on.
std::optional<PictureSize> Gif(std::string_view b) {
    if (b.size() < 10) return std::nullopt;
    return PictureSize{Little16(b, 6), Little16(b, 8)};
}

// The file header (14 bytes), then the DIB header, by its size: OS/2's of
// 12 bytes with 16-bit sides, Windows' with 32-bit sides, the height
// negative for a picture stored top row first.
std::optional<PictureSize> Bmp(std::string_view b) {
    if (b.size() < 18) return std::nullopt;
    switch (Little32(b, 14)) {
        case 12:
            if (b.size() < 22) return std::nullopt;
            return PictureSize{Little16(b, 18), Little16(b, 20)};
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124: {
            if (b.size() < 26) return std::nullopt;
            const auto width = static_cast<std::int32_t>(Little32(b, 18));
            const auto height = static_cast<std::int32_t>(Little32(b, 22));
            if (width < 0) return std::nullopt;
            return PictureSize{width, std::llabs(static_cast<long long>(height))};
        }
        default:
            return std::nullopt;  // "BM" starting a text
    }
}

// The markers after SOI, each with its length, up to the first start of
// frame (SOF0 to SOF15 but DHT, JPG and DAC, which share their range); the
// scan (SOS) or the end (EOI) before one leaves no size.
std::optional<PictureSize> Jpeg(std::string_view b) {
    for (std::size_t at = 2;;) {
        if (at + 2 > b.size() || Byte(b, at) != 0xFF) return std::nullopt;
        const std::uint32_t marker = Byte(b, at + 1);
        if (marker == 0xFF) {
            ++at;  // a fill byte before the marker
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        if (at + 4 > b.size()) return std::nullopt;
        const std::uint32_t length = Big16(b, at + 2);
        if (length < 2) return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            // Length, precision, then the height before the width.
            if (length < 7 || at + 9 > b.size()) return std::nullopt;
            return PictureSize{Big16(b, at + 7), Big16(b, at + 5)};
        }
        at += 2 + length;
    }
}

}  // namespace

std::optional<PictureSize> PictureSizeInHeader(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return Png(bytes);
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return Gif(bytes);
    if (bytes.starts_with("BM"sv)) return Bmp(bytes);
    if (bytes.starts_with("\xFF\xD8"sv)) return Jpeg(bytes);
    return std::nullopt;
}

}  // namespace kovra::platform
