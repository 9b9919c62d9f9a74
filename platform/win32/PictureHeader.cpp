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
std::uint32_t Big16(std::string_view b, std::size_t at) {
    return Byte(b, at) << 8 | Byte(b, at + 1);
}
std::uint32_t Big32(std::string_view b, std::size_t at) {
    return Big16(b, at) << 16 | Big16(b, at + 2);
}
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

// A JPEG's marker segment: the marker and what follows its length.
struct Segment {
    std::uint32_t marker;
    std::string_view body;
};

// Start of frame: SOF0 to SOF15 but DHT, JPG and DAC, which share their
// range.
bool IsFrame(std::uint32_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The segments after SOI, up to the scan (SOS) or the end (EOI), each
// handed to found until it says so; false when none did before the bytes
// end or break.
template <typename Found>
bool FindJpegSegment(std::string_view b, Found found) {
    for (std::size_t at = 2;;) {
        if (at + 2 > b.size() || Byte(b, at) != 0xFF) return false;
        const std::uint32_t marker = Byte(b, at + 1);
        if (marker == 0xFF) {
            ++at;  // a fill byte before the marker
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // markers without a length
            continue;
        }
        if (at + 4 > b.size()) return false;
        const std::uint32_t length = Big16(b, at + 2);
        if (length < 2 || b.size() - at - 2 < length) return false;
        if (found(Segment{marker, b.substr(at + 4, length - 2)})) return true;
        at += 2 + length;
    }
}

// The first frame's: precision, then the height before the width.
std::optional<PictureSize> Jpeg(std::string_view b) {
    std::optional<PictureSize> size;
    FindJpegSegment(b, [&size](const Segment& segment) {
        if (!IsFrame(segment.marker)) return false;
        if (segment.body.size() >= 5)
            size = PictureSize{Big16(segment.body, 3), Big16(segment.body, 1)};
        return true;
    });
    return size;
}

// The orientation (tag 274, one SHORT) in the first directory of a TIFF
// structure, either byte order; 1 when there is none.
int TiffOrientation(std::string_view t) {
    const bool little = t.starts_with("II*\0"sv);
    if ((!little && !t.starts_with("MM\0*"sv)) || t.size() < 8) return 1;
    const auto u16 = [&](std::size_t at) { return little ? Little16(t, at) : Big16(t, at); };
    const auto u32 = [&](std::size_t at) { return little ? Little32(t, at) : Big32(t, at); };
    const std::size_t directory = u32(4);
    if (directory > t.size() || t.size() - directory < 2) return 1;
    const std::size_t entries = u16(directory);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if (entry + 12 > t.size()) return 1;
        if (u16(entry) != 274) continue;
        const std::uint32_t value = u16(entry + 8);
        const bool oneShort = u16(entry + 2) == 3 && u32(entry + 4) == 1;
        return oneShort && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

// EXIF's block: an APP1 segment that starts "Exif" and holds a TIFF
// structure.
int JpegOrientation(std::string_view b) {
    int orientation = 1;
    FindJpegSegment(b, [&orientation](const Segment& segment) {
        if (segment.marker != 0xE1 || !segment.body.starts_with("Exif\0\0"sv)) return false;
        orientation = TiffOrientation(segment.body.substr(6));
        return true;
    });
    return orientation;
}

}  // namespace

std::optional<PictureSize> PictureSizeInHeader(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"sv)) return Png(bytes);
    if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return Gif(bytes);
    if (bytes.starts_with("BM"sv)) return Bmp(bytes);
    if (bytes.starts_with("\xFF\xD8"sv)) return Jpeg(bytes);
    return std::nullopt;
}

int OrientationInHeader(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xD8"sv)) return JpegOrientation(bytes);
    return TiffOrientation(bytes);
}

}  // namespace kovra::platform
