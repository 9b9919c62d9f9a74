// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows reader stands a photo as it was taken (platform/win32/
// PictureTurn.cpp, with the orientation from PictureHeader.cpp, no Win32
// in either) to the very pixels Qt's readers stand it to on Linux, for
// each of EXIF's eight orientations, in either byte order.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <string>

#include "PictureHeader.h"
#include "PictureTurn.h"

namespace kovra::platform {
namespace {

// A JPEG of a picture that no flip or turn leaves as it was: a gradient
// across, another down, and a block near one corner.
std::string Jpeg() {
    QImage picture(48, 30, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const int grey = x < 10 && y < 6 ? 255 : (x * 4 + y * 2) % 200;
            picture.setPixel(x, y, qRgb(grey, grey, grey));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 100);
    return bytes.toStdString();
}

void Put(std::string& to, std::uint32_t value, int size, bool big) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (big ? size - 1 - i : i);
        to += static_cast<char>((value >> shift) & 0xFF);
    }
}

// The JPEG with an EXIF block (APP1, right after SOI) holding one entry,
// the orientation.
std::string WithExif(const std::string& jpeg, int orientation, bool big) {
    std::string exif =
        std::string("Exif\0\0", 6) + (big ? std::string("MM\0*", 4) : std::string("II*\0", 4));
    Put(exif, 8, 4, big);
    Put(exif, 1, 2, big);
    Put(exif, 274, 2, big);
    Put(exif, 3, 2, big);  // SHORT
    Put(exif, 1, 4, big);
    Put(exif, static_cast<std::uint32_t>(orientation), 2, big);
    Put(exif, 0, 2, big);
    Put(exif, 0, 4, big);  // no next directory
    std::string segment = "\xFF\xE1";
    Put(segment, static_cast<std::uint32_t>(2 + exif.size()), 2, true);
    return jpeg.substr(0, 2) + segment + exif + jpeg.substr(2);
}

GrayPicture QtGrey(const std::string& bytes, bool autoTransform) {
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    const QImage grey = reader.read().convertToFormat(QImage::Format_Grayscale8);
    GrayPicture picture;
    picture.width = grey.width();
    picture.height = grey.height();
    for (int y = 0; y < grey.height(); ++y)
        picture.pixels.insert(picture.pixels.end(), grey.constScanLine(y),
                              grey.constScanLine(y) + grey.width());
    return picture;
}

TEST(PictureTurn, StandsAPhotoAsQtsReadersDo) {
    const std::string jpeg = Jpeg();
    for (const bool big : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(big ? "big-endian " : "little-endian ") +
                         std::to_string(orientation));
            const std::string photo = WithExif(jpeg, orientation, big);
            ASSERT_EQ(OrientationInHeader(photo), orientation);
            GrayPicture stood = QtGrey(photo, false);
            ASSERT_EQ(stood.width, 48);
            StandAsTaken(stood, orientation);
            const GrayPicture qt = QtGrey(photo, true);
            EXPECT_EQ(stood.width, qt.width);
            EXPECT_EQ(stood.height, qt.height);
            EXPECT_TRUE(stood.pixels == qt.pixels);
        }
    }
}

TEST(PictureTurn, NoOrientationWithoutAWholeExifEntry) {
    using namespace std::string_literals;
    const std::string jpeg = Jpeg();
    const std::string turned = WithExif(jpeg, 6, false);
    std::string wrongType = turned;
    wrongType[2 + 2 + 2 + 6 + 8 + 2 + 2] = 4;  // LONG, not SHORT
    const struct {
        const char* what;
        std::string bytes;
    } pictures[] = {
        {"a JPEG without EXIF", jpeg},
        {"an orientation past 8", WithExif(jpeg, 9, false)},
        {"an orientation of another type", wrongType},
        {"an EXIF block cut short", turned.substr(0, 2 + 2 + 2 + 6 + 8 + 2 + 6)},
        {"a PNG", "\x89PNG\r\n\x1a\n"s},
        {"nothing", ""},
    };
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.what);
        EXPECT_EQ(OrientationInHeader(picture.bytes), 1);
    }
    // A TIFF's own first directory.
    std::string tiff = "II*\0"s;
    Put(tiff, 8, 4, false);
    Put(tiff, 1, 2, false);
    for (const std::uint32_t v : {274U, 3U}) Put(tiff, v, 2, false);
    Put(tiff, 1, 4, false);
    Put(tiff, 8, 2, false);
    Put(tiff, 0, 2, false);
    Put(tiff, 0, 4, false);
    EXPECT_EQ(OrientationInHeader(tiff), 8);
}

}  // namespace
}  // namespace kovra::platform
