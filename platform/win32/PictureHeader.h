// SPDX-License-Identifier: GPL-3.0-or-later
// A picture's size as its header gives it, read from the bytes without any
// decoder: PNG, GIF, BMP and JPEG; and the orientation a photo was taken
// in. For the Windows Imaging Component, whose
// decoders (Wine's among them) may decode the whole picture as soon as
// they are made, so a picture too large to decode is refused before one
// sees it, and a picture whose header stands is known as one even when its
// data is broken, as Qt's readers know it on Linux. No Win32 here.
#pragma once

#include <optional>
#include <string_view>

namespace kovra::platform {

struct PictureSize {
    long long width = 0;
    long long height = 0;
};

// Empty when the bytes are none of these formats or their header is cut
// short or broken before the size.
std::optional<PictureSize> PictureSizeInHeader(std::string_view bytes);

// EXIF's orientation, 1 to 8 (which corner of the stored picture is the
// top left of the picture as taken, and whether rows and columns swap),
// from a JPEG's EXIF block or a TIFF's first directory, where Qt's readers
// take it from; 1, as stored, when there is none. Read here, as WIC gives
// it only where it reads the format's metadata (under Wine, not a JPEG's).
int OrientationInHeader(std::string_view bytes);

}  // namespace kovra::platform
